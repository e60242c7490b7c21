/*
 * Builds the inputs for comparing a fast kernel with its reference and reports where two results
 * differ. A test takes its paths and widths from the lists, fills a guarded buffer from its seeded
 * generator and copies it, so each kernel starts from the same bytes. Whole blocks are then
 * compared, guards included, and an image record can be laid over a buffer for code that walks
 * fields.
 */
#include "kernel_check.hpp"

#include <cstring>
#include <new>
#include <sstream>

namespace orvane::test {

// Aligned operator new rather than std::aligned_alloc, which the Windows C runtime lacks.
constexpr std::align_val_t kBlockAlignment{64};

std::vector<halcyone::SimdPath> simdPaths()
{
    std::vector<halcyone::SimdPath> paths;
    // Relies on the path values running from 0 up to the best one without gaps, each of them
    // usable wherever the best is.
    for (int p = 0; p <= static_cast<int>(halcyone::bestSimdPath()); ++p) {
        paths.push_back(static_cast<halcyone::SimdPath>(p));
    }
    return paths;
}

std::vector<int> kernelWidths()
{
    std::vector<int> widths;
    for (int w = 1; w <= 67; ++w) widths.push_back(w);
    for (int w : {720, 1920, 3840}) widths.push_back(w);
    return widths;
}

// The size is rounded up to a multiple of 64, which only lengthens the rear guard. For 268 bytes
// at offset 4, 128 + 4 + 268 = 400 becomes 448.
GuardedBuffer::GuardedBuffer(size_t bytes, size_t offset, std::mt19937& rng)
    : bytes_(bytes), offset_(offset), total_((2 * kGuard + offset + bytes + 63) / 64 * 64),
      block_(static_cast<uint8_t*>(::operator new(total_, kBlockAlignment)))
{
    for (size_t i = 0; i < total_; ++i) block_[i] = static_cast<uint8_t>(rng());
}

GuardedBuffer::GuardedBuffer(const GuardedBuffer& other)
    : bytes_(other.bytes_), offset_(other.offset_), total_(other.total_),
      block_(static_cast<uint8_t*>(::operator new(total_, kBlockAlignment)))
{
    std::memcpy(block_, other.block_, total_);
}

GuardedBuffer::~GuardedBuffer()
{
    ::operator delete(block_, kBlockAlignment);
}

bool GuardedBuffer::operator==(const GuardedBuffer& other) const
{
    return total_ == other.total_ && offset_ == other.offset_ &&
           std::memcmp(block_, other.block_, total_) == 0;
}

std::string GuardedBuffer::firstDifference(const GuardedBuffer& other) const
{
    std::ostringstream out;
    if (total_ != other.total_ || offset_ != other.offset_) return "buffers of different layouts";
    for (size_t i = 0; i < total_; ++i) {
        if (block_[i] != other.block_[i]) {
            // Counts from data(), so a negative position lies in the front guard: with offset 4,
            // block index 67 is byte -1.
            const long at = static_cast<long>(i) - static_cast<long>(kGuard + offset_);
            out << "byte " << at << (at < 0 || at >= static_cast<long>(bytes_) ? " (guard)" : "")
                << ": " << int{block_[i]} << " vs " << int{other.block_[i]};
            return out.str();
        }
    }
    return "no difference";
}

OpImage imageOver(GuardedBuffer& buffer, int width, int height, int32_t type, int stride)
{
    OpImage image{};
    image.data = buffer.data();
    image.width = static_cast<int16_t>(width);
    image.height = static_cast<int16_t>(height);
    image.type = type;
    // The field is 16 bits wide; a larger stride would wrap, so it is left at 0 and modulo alone
    // carries it.
    image.bytesPerRow = static_cast<int16_t>(stride <= 32767 ? stride : 0);
    image.modulo = stride;
    image.aspect = 1000;
    return image;
}

}  // namespace orvane::test
