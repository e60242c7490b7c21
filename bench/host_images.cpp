// The reference host's image services in steady state: allocating and releasing a 1080i field
// and a 4K frame, opScaleImage of a 4K type 1 frame to 1920x1080 and 1920x540, and opMakeField of a 1080
// frame. One iteration is one allocation and release, one scale or one field. The host runs
// without call recording and with a silent log, as the CLI renders; the "_nofill" variants run
// with the fill of new pixel memory turned off.
#include <cstdint>
#include <functional>
#include <string>

#include "bench_support.hpp"
#include "orvanehost/control.hpp"
#include "host/oplibcommon.h"

namespace {

using namespace orvane::bench;
namespace host = orvane::host;

// A host as the CLI sets it up for rendering: fresh, quiet, nothing recorded.
void quietHost(bool fill)
{
    host::resetHost();
    host::setCallRecording(false);
    host::setLogSink(host::LogSink::Silent);
    host::setFillNewImages(fill);
}

// A tracked type 1 image whose bytes follow a pattern that is not constant along a row.
OpImage* patternImage(int width, int height)
{
    OpImage* image = host::newImage(width, height, OP_TYPE_PIXEL32, "bench");
    if (image == nullptr)
        return nullptr;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = host::rowPointer(image, y);
        for (int x = 0; x < 4 * width; ++x)
            row[x] = static_cast<uint8_t>(x * 7 + y * 13 + (x >> 5));
    }
    return image;
}

// Registers one benchmark under the naming convention of bench_support.hpp. `prepare` runs once
// before the timed loop and returns the iteration, or an empty function when it cannot.
void registerHostBenchmark(const std::string& kernel, FieldSize size, int64_t bytesPerItem,
                           std::function<std::function<void()>(benchmark::State&)> prepare,
                           int threads = 1)
{
    const std::string name = kernel + "/" + std::to_string(size.width) + "x" +
                             std::to_string(size.height) + "/threads:" + std::to_string(threads);
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
        omp_set_num_threads(threads);
        const std::function<void()> run = prepare(state);
        if (!run)
            return;
        for (auto _ : state) {
            run();
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(state.iterations() * bytesPerItem);
        state.SetItemsProcessed(state.iterations());
        state.SetLabel(kernel);
        state.counters["width"] = size.width;
        state.counters["height"] = size.height;
        state.counters["threads"] = threads;
    })->UseRealTime();
}

void registerAlloc(const std::string& kernel, FieldSize size, bool fill)
{
    // The fill writes every byte of the image once.
    const int64_t bytes = fill ? int64_t{4} * size.width * size.height : 0;
    registerHostBenchmark(kernel, size, bytes, [=](benchmark::State& state) -> std::function<void()> {
        quietHost(fill);
        return [size, &state] {
            OpImage* image = opAllocImage(size.width, size.height, OP_TYPE_PIXEL32, 0);
            if (image == nullptr) {
                state.SkipWithError("opAllocImage failed");
                return;
            }
            benchmark::DoNotOptimize(image->data);
            opFreeImage(image);
        };
    });
}

// Images that live for one benchmark run and are released when it ends.
struct Images {
    OpImage* source = nullptr;
    OpImage* destination = nullptr;
    ~Images()
    {
        host::deleteImage(source);
        host::deleteImage(destination);
    }
};

const int registered = [] {
    const FieldSize field{1920, 540};
    const FieldSize frame4k{3840, 2160};
    const FieldSize frameHd{1920, 1080};
    registerAlloc("alloc", field, true);
    registerAlloc("alloc", frame4k, true);
    registerAlloc("alloc_nofill", field, false);
    registerAlloc("alloc_nofill", frame4k, false);

    // Reads the 4K frame, writes the 1080 frame or one of its fields (what a render does with
    // the animation's frame), alone and with a render instance's team of three.
    for (const int threads : {1, 3}) {
        for (const int height : {1080, 540}) {
            const int64_t scaleBytes = int64_t{4} * (3840 * 2160 + 1920 * height);
            registerHostBenchmark(height == 1080 ? "scale_to_1080" : "scale_to_field", frame4k, scaleBytes,
                                  [height](benchmark::State& state) -> std::function<void()> {
                quietHost(true);
                auto images = std::make_shared<Images>();
                images->source = patternImage(3840, 2160);
                images->destination = host::newImage(1920, height, OP_TYPE_PIXEL32, "bench");
                if (images->source == nullptr || images->destination == nullptr) {
                    state.SkipWithError("no images");
                    return {};
                }
                return [images, &state] {
                    if (opScaleImage(images->source, images->destination, 0) != 0)
                        state.SkipWithError("opScaleImage failed");
                };
            }, threads);
        }
    }

    // Reads and writes one field's rows.
    for (const bool fill : {true, false}) {
        registerHostBenchmark(fill ? "make_field" : "make_field_nofill", frameHd,
                              int64_t{2} * 4 * 1920 * 540,
                              [fill](benchmark::State& state) -> std::function<void()> {
            quietHost(fill);
            auto images = std::make_shared<Images>();
            images->source = patternImage(1920, 1080);
            if (images->source == nullptr) {
                state.SkipWithError("no frame");
                return {};
            }
            return [images, &state] {
                OpImage* field = opMakeField(images->source, 0, 1);
                if (field == nullptr) {
                    state.SkipWithError("opMakeField failed");
                    return;
                }
                opFreeImage(field);
            };
        });
    }
    return 0;
}();

}  // namespace
