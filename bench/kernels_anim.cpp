// The animation layer's kernels: the overlay (fast rows on each path, reference rows) over one
// field of a typical sweep and over one where every pixel is visible ("overlay_vis"), the
// overlay's streaming loop, and the whole render command per field (wipe, animation fetch from a
// cached frame, overlay, delivery) through the operator's entry and the reference host. The
// memcpy baseline of every field size is registered with the base-layer kernels.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "colour/colour.hpp"
#include "halcyone/halcyone.hpp"
#include "orvanehost/control.hpp"
#include "orvanehost/pool.hpp"
#include "streaming.hpp"

namespace {

using namespace orvane::bench;
namespace host = orvane::host;

// The mix of a light sweep over a field: a transparent third, a third of partial coverage and
// an opaque third, with colour varying along the row. With `visible`, no pixel is transparent:
// the alpha runs through 1..255 along the row.
void fillAnimation(uint8_t* row, int width, int y, bool visible = false)
{
    for (int x = 0; x < width; ++x) {
        const int third = 3 * x / width;
        const int alpha = visible      ? 1 + (x + y) % 255
                          : third == 0 ? 0
                          : third == 1 ? 1 + (x * 253 / width + y) % 254
                                       : 255;
        row[4 * x + 0] = static_cast<uint8_t>(alpha);
        row[4 * x + 1] = static_cast<uint8_t>(16 + (x * 7) % 225);
        row[4 * x + 2] = static_cast<uint8_t>(16 + (y * 5 + x) % 225);
        row[4 * x + 3] = static_cast<uint8_t>(16 + (x + y) % 220);
    }
}

struct OverlayFields {
    OwnedImage anim, base;
};

std::vector<std::shared_ptr<OverlayFields>>& keptOverlays()
{
    static std::vector<std::shared_ptr<OverlayFields>> kept;
    return kept;
}

OverlayFields* makeOverlayFields(FieldSize size, bool visible)
{
    auto f = std::make_shared<OverlayFields>();
    f->anim = makeImage(size.width, size.height, OP_TYPE_PIXEL32);
    f->base = makeImage(size.width, size.height, OP_TYPE_PIXEL32);
    for (int y = 0; y < size.height; ++y) {
        fillAnimation(static_cast<uint8_t*>(f->anim->data) + static_cast<ptrdiff_t>(y) * f->anim->modulo,
                      size.width, y, visible);
        auto* row = static_cast<uint8_t*>(f->base->data) + static_cast<ptrdiff_t>(y) * f->base->modulo;
        for (int x = 0; x < size.width; ++x) {
            row[4 * x + 0] = 0xFF;
            row[4 * x + 1] = static_cast<uint8_t>(16 + (x * 3 + y) % 225);
            row[4 * x + 2] = static_cast<uint8_t>(240 - (x + 2 * y) % 225);
            row[4 * x + 3] = static_cast<uint8_t>(16 + (x * 11) % 220);
        }
    }
    keptOverlays().push_back(f);
    return f.get();
}

// Aspect of the fields of each benchmarked size: 4:3 PAL, then square-pixel 1080 and 2160 lines.
int16_t aspectOf(FieldSize size) { return size.width == 720 ? 938 : 1000; }

// One render command per iteration on a transition opened in mask-wipe mode over the default
// references, all served from memory: two input fields, a 16-bit mask and a 16:9 animation
// with alpha. The position stays on one video frame, so after the first field the animation
// comes from the instance's canvas.
void renderBenchmark(benchmark::State& state, FieldSize size, int threads)
{
    omp_set_num_threads(threads);
    host::resetHost();
    host::setLogSink(host::LogSink::Silent);
    host::setCallRecording(false);
    host::setFieldGeometry(size.width, size.height, aspectOf(size));

    const size_t fieldBytes = size_t{4} * size_t(size.width) * size_t(size.height);
    auto inputs = std::make_shared<std::vector<std::vector<uint8_t>>>(2, std::vector<uint8_t>(fieldBytes));
    for (size_t i = 0; i < fieldBytes; ++i) {
        (*inputs)[0][i] = static_cast<uint8_t>(16 + i % 200);
        (*inputs)[1][i] = static_cast<uint8_t>(235 - i % 190);
    }
    for (int input = 0; input < 2; ++input) {
        host::setFieldSource(input, host::makeFieldSource([inputs, input, size](uint32_t) {
            OpImage* field = host::newImage(size.width, size.height, OP_TYPE_PIXEL32);
            if (field != nullptr) {
                const size_t rowBytes = size_t{4} * size_t(size.width);
                for (int y = 0; y < size.height; ++y)
                    std::memcpy(host::rowPointer(field, y), (*inputs)[size_t(input)].data() + rowBytes * size_t(y), rowBytes);
            }
            return field;
        }));
    }
    host::setFieldSink([](OpImage* field) {
        host::deleteImage(field);
        return 0;
    });

    OpImage* mask = host::newImage(1920, 1080, OP_TYPE_GREY16);
    for (int y = 0; y < 1080 && mask != nullptr; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(host::rowPointer(mask, y));
        for (int x = 0; x < 1920; ++x) row[x] = static_cast<uint16_t>(x * 65535 / 1919);
    }
    host::addMemoryStill(halcyone::kDefaultMaskPath, mask);
    std::vector<OpImage*> frames;
    for (int k = 0; k < 13; ++k) {
        OpImage* frame = host::newImage(1920, 1080, OP_TYPE_PIXEL32);
        if (frame == nullptr) break;
        frame->aspect = 1000;
        for (int y = 0; y < 1080; ++y) fillAnimation(host::rowPointer(frame, y), 1920, y + k);
        frames.push_back(frame);
    }
    host::addMemoryClip(halcyone::kDefaultAnimPath, std::move(frames));

    halcyone::TransSettings record{};
    SettingsBlock block{&record, sizeof record, 0};
    const OpTag tags[2] = {{OPE_SETTINGS, reinterpret_cast<uintptr_t>(&block)}, {0, 0}};
    std::vector<std::max_align_t> work(sizeof(halcyone::TransInstance) / sizeof(std::max_align_t) + 1);
    OpCommand command{};
    command.duration = 50;
    command.position = 24;
    command.startupTags = tags;
    command.instance = work.data();

    command.command = 1;
    if (operatorEntry(&command) != 0) {
        state.SkipWithError("open failed");
    } else {
        command.command = 3;
        if (operatorEntry(&command) != 0) {  // builds the canvas of the frame
            state.SkipWithError("render failed");
        }
        for (auto _ : state) {
            operatorEntry(&command);
            benchmark::ClobberMemory();
        }
    }
    command.command = 2;
    operatorEntry(&command);
    host::clearMemoryPool();
    host::resetHost();
    host::setLogSink(host::LogSink::Silent);

    // Reads two input fields, a field of mask samples and the animation field; writes the
    // base field and the animation field.
    const int64_t pixels = int64_t{size.width} * size.height;
    state.SetBytesProcessed(state.iterations() * (pixels * (4 * 4 + 2) + pixels * 4));
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("render");
    state.counters["width"] = size.width;
    state.counters["height"] = size.height;
    state.counters["threads"] = threads;
}

const int registered = [] {
    host::setLogSink(host::LogSink::Silent);
    for (const FieldSize size : fieldSizes()) {
        // Reads both fields, writes the base field.
        const int64_t bytes = int64_t{3} * 4 * size.width * size.height;
        for (bool visible : {false, true}) {
            OverlayFields* f = makeOverlayFields(size, visible);
            const std::string name = visible ? "overlay_vis" : "overlay";
            for (int threads : threadCounts()) {
                registerFieldBenchmark(name + "_ref", size, threads, bytes,
                                       [f] { halcyone::overlayRows(f->anim.get(), f->base.get(), false); });
                for (const PathVariant& v : pathVariants()) {
                    registerFieldBenchmark(name + v.suffix, size, threads, bytes, [f, v] {
                        halcyone::setSimdPath(v.path);
                        halcyone::overlayRows(f->anim.get(), f->base.get());
                    });
                }
            }
            if (visible) {
                for (int threads : threadCounts()) {
                    registerFieldBenchmark("stream_overlay", size, threads, bytes,
                                           [f] { streamTwoFields(f->anim.get(), f->base.get()); });
                }
            }
        }
        for (int threads : threadCounts()) {
            const std::string name = "render/" + std::to_string(size.width) + "x" +
                                     std::to_string(size.height) + "/threads:" + std::to_string(threads);
            benchmark::RegisterBenchmark(name.c_str(), [size, threads](benchmark::State& state) {
                renderBenchmark(state, size, threads);
            })->UseRealTime();
        }
    }
    return 0;
}();

}  // namespace
