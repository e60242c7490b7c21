// Base-layer kernels of the operator: crossfade, wipe (softness 0, 10 and 100 at mid position)
// and the mask scaler, with memcpy of an equal field as the baseline and each kernel's
// streaming loop (streaming.hpp). Kernels run on the best path unless the name says: "_ref"
// the reference rows, "_sse2" / "_avx2" the fast rows forced onto that path.
#include <cstring>
#include <memory>

#include "bench_support.hpp"
#include "halcyone/kernels.hpp"
#include "halcyone/simd_path.hpp"
#include "streaming.hpp"
#include "orvanehost/control.hpp"

namespace {

using namespace orvane::bench;

// Objects the benchmarks keep for the whole run (registered once at start-up).
std::vector<std::shared_ptr<void>>& keep()
{
    static std::vector<std::shared_ptr<void>> objects;
    return objects;
}

template <class T>
T* kept(T* object)
{
    keep().emplace_back(object, [](void* p) { delete static_cast<T*>(p); });
    return object;
}

struct Fields {
    OwnedImage a, b, mask, maskSource, maskOut;
};

Fields* makeFields(FieldSize size)
{
    auto* f = kept(new Fields);
    f->a = makeImage(size.width, size.height, OP_TYPE_PIXEL32);
    f->b = makeImage(size.width, size.height, OP_TYPE_PIXEL32);
    auto* pa = static_cast<uint32_t*>(f->a->data);
    auto* pb = static_cast<uint32_t*>(f->b->data);
    for (int i = 0; i < size.width * size.height; ++i) {
        pa[i] = 0x80706010u + static_cast<uint32_t>(i % 97);
        pb[i] = 0xE0204080u + static_cast<uint32_t>(i % 89);
    }
    // The default mask's course: a horizontal ramp over the frame width.
    f->mask = makeImage(size.width, 2 * size.height, OP_TYPE_GREY16);
    auto* m = static_cast<uint16_t*>(f->mask->data);
    for (int y = 0; y < 2 * size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            m[y * size.width + x] = static_cast<uint16_t>(x * 65535 / (size.width - 1));
        }
    }
    // A 1920 x 1080 source for the scaler, as the default mask would come from the pool.
    f->maskSource = makeImage(1920, 1080, OP_TYPE_GREY16);
    f->maskOut = makeImage(size.width, 2 * size.height, OP_TYPE_GREY16);
    return f;
}

struct Wipe {
    float* ramp;
    halcyone::WipeBand band;
};

Wipe* makeWipe(int softness, uint32_t duration, uint32_t position)
{
    const float softWidth = static_cast<float>(static_cast<double>(static_cast<float>(softness)) * 655.36);
    const float edgeOffset =
        static_cast<float>((static_cast<double>(softWidth) + 65536.0) / static_cast<double>(duration) * 0.5);
    float hiF = 0.0f;
    auto* w = kept(new Wipe);
    w->band = halcyone::wipeBand(softWidth, edgeOffset, duration, position, &hiF);
    w->ramp = halcyone::buildRamp(hiF - softWidth, hiF);
    keep().emplace_back(w->ramp, [](void* p) { std::free(p); });
    return w;
}

const int registered = [] {
    orvane::host::setLogSink(orvane::host::LogSink::Silent);
    for (const FieldSize size : fieldSizes()) {
        Fields* f = makeFields(size);
        const int64_t field = int64_t{4} * size.width * size.height;

        registerFieldBenchmark("memcpy", size, 1, 2 * field,
                               [f, field] { std::memcpy(f->b->data, f->a->data, static_cast<size_t>(field)); });

        for (int threads : threadCounts()) {
            // Reads both fields, writes the incoming one.
            registerFieldBenchmark("stream_crossfade", size, threads, 3 * field,
                                   [f] { streamTwoFields(f->a.get(), f->b.get()); });
            registerFieldBenchmark("crossfade_ref", size, threads, 3 * field, [f] {
                halcyone::crossfadeRows(f->a.get(), f->b.get(), f->a->width, f->a->height, 77, false);
            });
            for (const PathVariant& v : pathVariants()) {
                registerFieldBenchmark("crossfade" + v.suffix, size, threads, 3 * field, [f, v] {
                    halcyone::setSimdPath(v.path);
                    halcyone::crossfadeRows(f->a.get(), f->b.get(), f->a->width, f->a->height, 77);
                });
            }
        }

        // The wipe runs on the calling thread alone: one thread count. It reads both fields and
        // one mask field's samples, writes the outgoing field.
        const int64_t wipeBytes = 3 * field + int64_t{2} * size.width * size.height;
        registerFieldBenchmark("stream_wipe", size, 1, wipeBytes,
                               [f] { streamWipe(f->a.get(), f->b.get(), f->mask.get(), 0); });
        for (int softness : {0, 10, 100}) {
            Wipe* w = makeWipe(softness, 50, 25);
            const std::string name = "wipe_s" + std::to_string(softness);
            registerFieldBenchmark(name + "_ref", size, 1, wipeBytes, [f, w] {
                halcyone::wipeRows(f->a.get(), f->b.get(), f->mask.get(), 0, w->band.lo, w->band.hi, w->ramp,
                                   false);
            });
            for (const PathVariant& v : pathVariants()) {
                registerFieldBenchmark(name + v.suffix, size, 1, wipeBytes, [f, w, v] {
                    halcyone::setSimdPath(v.path);
                    halcyone::wipeRows(f->a.get(), f->b.get(), f->mask.get(), 0, w->band.lo, w->band.hi, w->ramp);
                });
            }
        }

        // Frame-sized 16-bit mask from a 1920 x 1080 source: reads and writes one sample per
        // output sample.
        const int64_t maskBytes = int64_t{4} * size.width * 2 * size.height;
        registerFieldBenchmark("maskScale16", size, 1, maskBytes, [f] {
            halcyone::maskScale16(f->maskSource.get(), f->maskOut.get(), f->maskOut->width, f->maskOut->height);
        });
    }
    return 0;
}();

}  // namespace
