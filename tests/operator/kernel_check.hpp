// What the bit-for-bit tests of the fast kernels share: every vector path this machine has,
// the widths and alignments to try, and buffers with guard bytes that are compared whole, so a
// kernel that writes outside its rows or changes its inputs fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "halcyone/simd_path.hpp"
#include "host/oplib.h"

namespace orvane::test {

// Every path of the fast kernels this build and processor offer, the scalar tails included.
std::vector<halcyone::SimdPath> simdPaths();

// Puts the fast kernels on one path for the scope; the best path again afterwards.
class ForcedPath {
public:
    explicit ForcedPath(halcyone::SimdPath path) { halcyone::setSimdPath(path); }
    ~ForcedPath() { halcyone::setSimdPath(halcyone::bestSimdPath()); }
    ForcedPath(const ForcedPath&) = delete;
    ForcedPath& operator=(const ForcedPath&) = delete;
};

// Row widths: 1 to 67 (every tail after 8- and 16-pixel blocks) and the real field widths.
std::vector<int> kernelWidths();

// Offsets of a row from a 64-byte boundary: aligned, and 4 bytes past (a pixel off every
// vector size).
inline constexpr size_t kOffsets[] = {0, 4};

// `bytes` bytes at `offset` past a 64-byte boundary, between guard bytes; contents random.
// Copies keep the layout, so two buffers compare equal only if guards and contents all do.
class GuardedBuffer {
public:
    static constexpr size_t kGuard = 64;

    GuardedBuffer(size_t bytes, size_t offset, std::mt19937& rng);
    GuardedBuffer(const GuardedBuffer& other);
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    ~GuardedBuffer();

    uint8_t* data() { return block_ + kGuard + offset_; }
    const uint8_t* data() const { return block_ + kGuard + offset_; }
    bool operator==(const GuardedBuffer& other) const;
    // The first differing byte, relative to data(), for a failure message.
    std::string firstDifference(const GuardedBuffer& other) const;

private:
    size_t bytes_;
    size_t offset_;
    size_t total_;
    uint8_t* block_;
};

// An image record over a guarded buffer of `height` rows, `stride` bytes apart (modulo, and
// bytesPerRow where it fits).
OpImage imageOver(GuardedBuffer& buffer, int width, int height, int32_t type, int stride);

}  // namespace orvane::test
