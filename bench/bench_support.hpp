// Conventions shared by every benchmark of orvane_bench, so bench/run can tabulate them:
//
//   name     "<kernel>/<width>x<height>/threads:<n>", e.g. "crossfade/1920x540/threads:1";
//            <kernel> is a short word (letters, digits, '_'), variants are part of it
//            ("wipe_s10"). "memcpy/<w>x<h>/threads:1" is the baseline of every field size;
//            "stream_<family>" the streaming loop of the kernels whose names start <family>
//            (crossfade, wipe, overlay), at the same size and thread count.
//   counters "width", "height", "threads" (plain values), set by registerFieldBenchmark.
//   label    the kernel.
//   bytes    state.SetBytesProcessed(iterations × the bytes the kernel must touch per field:
//            every byte read plus every byte written).
//
// One iteration processes one field. bench/run divides items by time to get fields per second
// and compares each kernel with memcpy of the same field size.
#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "halcyone/simd_path.hpp"
#include "host/oplib.h"

namespace orvane::bench {

// The fast kernels' paths to time: the best one under the kernel's own name, then each narrower
// vector path this machine has under "_<path>".
struct PathVariant {
    std::string suffix;
    halcyone::SimdPath path;
};
inline std::vector<PathVariant> pathVariants()
{
    std::vector<PathVariant> variants = {{"", halcyone::bestSimdPath()}};
    for (halcyone::SimdPath p : {halcyone::SimdPath::Sse2, halcyone::SimdPath::Avx2}) {
        if (static_cast<int>(p) <= static_cast<int>(halcyone::bestSimdPath())) {
            variants.push_back({std::string("_") + halcyone::simdPathName(p), p});
        }
    }
    return variants;
}

struct FieldSize {
    int width;
    int height;
};
// The field sizes every kernel is measured at: PAL, 1080i and 2160i fields.
inline const std::vector<FieldSize>& fieldSizes()
{
    static const std::vector<FieldSize> sizes = {{720, 288}, {1920, 540}, {3840, 1080}};
    return sizes;
}

// 1 and every thread of the machine (once only on a one-core machine).
inline std::vector<int> threadCounts()
{
    const int all = omp_get_num_procs();
    return all > 1 ? std::vector<int>{1, all} : std::vector<int>{1};
}

// A plain image record over heap memory of packed rows (not a host image: the kernels take any
// record). Released by the deleter of OwnedImage.
struct ImageDeleter {
    void operator()(OpImage* image) const
    {
        if (image != nullptr) {
            std::free(image->data);
            delete image;
        }
    }
};
using OwnedImage = std::unique_ptr<OpImage, ImageDeleter>;

inline OwnedImage makeImage(int width, int height, int32_t type)
{
    const int bytes = type == OP_TYPE_PIXEL32 ? 4 : (type == OP_TYPE_GREY16 ? 2 : 1);
    auto* image = new OpImage{};
    image->width = static_cast<int16_t>(width);
    image->height = static_cast<int16_t>(height);
    image->type = type;
    const int stride = width * bytes;
    image->bytesPerRow = static_cast<int16_t>(stride <= 32767 ? stride : 0);
    image->modulo = stride;
    image->aspect = 1000;
    const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(height);
    image->data = std::malloc(size);
    std::memset(image->data, 0x5A, size);
    return OwnedImage(image);
}

// Registers one field benchmark under the naming convention above. `run` is called once per
// iteration; `bytesPerField` is what the kernel must touch for one field. The OpenMP thread
// count is set before every run.
inline void registerFieldBenchmark(const std::string& kernel, FieldSize size, int threads,
                                   int64_t bytesPerField, std::function<void()> run)
{
    const std::string name = kernel + "/" + std::to_string(size.width) + "x" +
                             std::to_string(size.height) + "/threads:" + std::to_string(threads);
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
        omp_set_num_threads(threads);
        for (auto _ : state) {
            run();
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(state.iterations() * bytesPerField);
        state.SetItemsProcessed(state.iterations());
        state.SetLabel(kernel);
        state.counters["width"] = size.width;
        state.counters["height"] = size.height;
        state.counters["threads"] = threads;
    })->UseRealTime();
}

}  // namespace orvane::bench
