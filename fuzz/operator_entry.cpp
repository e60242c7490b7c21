// Fuzzes the operator's entry the way a host drives it: the input decides the field geometry,
// the row padding, the mask and animation in the memory pool, the 236-byte settings record, a
// sequence of commands (open, render, close) with their positions, durations and flags, host
// faults, and edits the host makes to the record between commands. At the end the transition
// is closed and the host must have seen no misuse, no write past an image and no handle left
// live; any of those aborts (a finding), as do sanitizer reports.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "finding.hpp"
#include "halcyone/halcyone.hpp"
#include "host/operator.h"
#include "orvane/operator_catalog.hpp"
#include "orvanehost/control.hpp"
#include "orvanehost/pool.hpp"
#include "scratch_dir.hpp"

// The descriptor of the compiled-in operator (src/halcyone/descriptor.cpp).
extern "C" const OpTag* GetOperatorInfo(void);

namespace h = orvane::host;

namespace {

constexpr const char* kMaskPath = "/imagepool/alpha/sys/linear_h.png";
constexpr const char* kAnimPath = "/animpool/anim/halcyone/halcyone_4k_01-v.mp4";
constexpr const char* kOtherPath = "/imagepool/fuzz/other.png";

// Services whose failure the operator must survive; one may be armed per command.
constexpr std::array<const char*, 13> kServices = {
    "opGetField", "opPutField", "opAllocImage", "opConvertImage", "opScaleImage",
    "opCalcDims", "opMakeField", "txGetOpImage", "txOpenAnim", "txGetAnimImage",
    "fxSetImage", "fxComposeSP", "opGetStartupTagValue"};

// A tracked image of that type whose bytes follow a small generator seeded by `seed`.
OpImage* patternImage(int width, int height, int32_t type, uint32_t seed)
{
    OpImage* image = h::newImage(width, height, type);
    if (image == nullptr) return nullptr;
    const int rowBytes = width * h::pixelBytes(type);
    uint32_t state = seed | 1u;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = h::rowPointer(image, y);
        for (int i = 0; i < rowBytes; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            row[i] = static_cast<uint8_t>(state >> 11);
        }
    }
    return image;
}

// The record as the operator's defaults leave it, with both references in the default layout.
std::array<uint8_t, OPE_SETTINGS_SIZE> defaultRecord()
{
    std::array<uint8_t, OPE_SETTINGS_SIZE> record{};
    const uint32_t head[3] = {OPE_SETTINGS_MAGIC, 1, 10};
    std::memcpy(record.data(), head, sizeof head);
    const TxPrefs mask = *h::makePrefs(kMaskPath);
    const TxPrefs anim = *h::makePrefs(kAnimPath);
    std::memcpy(record.data() + offsetof(TransSettings, maskPrefs), &mask, sizeof mask);
    std::memcpy(record.data() + offsetof(TransSettings, animPrefs), &anim, sizeof anim);
    return record;
}

OpeTimingRecord* timingRecord()
{
    for (const OpTag* tag = GetOperatorInfo(); tag->tag != 0; ++tag) {
        if (tag->tag == OPE_TIMING) return reinterpret_cast<OpeTimingRecord*>(tag->value);
    }
    return nullptr;
}

size_t workSize()
{
    for (const OpTag* tag = GetOperatorInfo(); tag->tag != 0; ++tag) {
        if (tag->tag == OPE_WORKSIZE) return tag->value;
    }
    return 0;
}

using orvane::fuzz::finding;

// A clip registered in the memory pool: `frames` frames of that size and type.
void addClip(const char* path, FuzzedDataProvider& in)
{
    const int frames = in.ConsumeIntegralInRange(0, 4);
    const int width = in.ConsumeIntegralInRange(1, 96);
    const int height = in.ConsumeIntegralInRange(1, 96);
    std::vector<OpImage*> images;
    for (int i = 0; i < frames; ++i) {
        if (OpImage* image = patternImage(width, height, OP_TYPE_PIXEL32, in.ConsumeIntegral<uint32_t>()))
            images.push_back(image);
    }
    h::addMemoryClip(path, std::move(images));
}

void addStill(const char* path, FuzzedDataProvider& in)
{
    static constexpr int32_t kTypes[] = {OP_TYPE_GREY16, OP_TYPE_PIXEL32, OP_TYPE_GREY8};
    const int32_t type = kTypes[in.ConsumeIntegralInRange(0, 2)];
    const int width = in.ConsumeIntegralInRange(1, 96);
    const int height = in.ConsumeIntegralInRange(1, 96);
    if (OpImage* image = patternImage(width, height, type, in.ConsumeIntegral<uint32_t>()))
        h::addMemoryStill(path, image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    h::resetHost();
    h::setLogSink(h::LogSink::Silent);
    // ORVANE_FUZZ_TRACE=1 prints the host calls of each input (to read a finding); recording
    // them costs too much to leave on while fuzzing.
    static const bool trace = std::getenv("ORVANE_FUZZ_TRACE") != nullptr;
    h::setCallRecording(trace);
    // Released pixel memory is freed, not kept for the next image, so that the sanitizer sees
    // every use of an image after its release.
    h::setImageCacheBytes(0);
    orvane::cli::registerOperatorCatalog();
    // Only the in-memory media below resolve: the pool root is an empty folder (the build's
    // default pool holds full-size media, far too slow to decode at every input).
    static const std::filesystem::path emptyPool = [] {
        const std::filesystem::path folder = orvane::fuzz::scratchDir() / "empty-pool";
        std::filesystem::create_directories(folder);
        return folder;
    }();
    if (!h::setPoolRoot(emptyPool)) finding({"the empty pool root was refused"}, "set-up");

    // Odd geometries: any field size up to 80x48, any aspect the record can hold.
    const int fieldW = in.ConsumeIntegralInRange(1, 80);
    const int fieldH = in.ConsumeIntegralInRange(1, 48);
    const int16_t aspect = in.ConsumeBool() ? 938 : in.ConsumeIntegral<int16_t>();
    h::setFieldGeometry(fieldW, fieldH, aspect);
    h::setTopFieldFirst(in.ConsumeBool());
    h::setRowPadding(in.ConsumeIntegralInRange(0, 12));

    // Input fields: a pattern per input and position; some positions have no field.
    const uint32_t fieldSeed = in.ConsumeIntegral<uint32_t>();
    const uint8_t missingEvery = in.ConsumeIntegral<uint8_t>();
    for (int input = 0; input < 2; ++input) {
        h::setFieldSource(input, h::makeFieldSource([=](uint32_t position) -> OpImage* {
            if (missingEvery != 0 && position % (missingEvery + 1u) == missingEvery) return nullptr;
            return patternImage(h::fieldWidth(), h::fieldHeight(), OP_TYPE_PIXEL32,
                                fieldSeed ^ (position * 2654435761u) ^ static_cast<uint32_t>(input));
        }));
    }

    // The memory pool: the default mask and animation, and one other medium of either kind.
    if (in.ConsumeBool()) addStill(kMaskPath, in);
    if (in.ConsumeBool()) addClip(kAnimPath, in);
    if (in.ConsumeBool()) addStill(kOtherPath, in);
    else if (in.ConsumeBool()) addClip(kOtherPath, in);
    const TxPrefs otherPrefs = *h::makePrefs(kOtherPath);

    // The record: the defaults or raw bytes from the input.
    alignas(8) std::array<uint8_t, OPE_SETTINGS_SIZE> record = defaultRecord();
    if (in.ConsumeBool()) {
        const std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(OPE_SETTINGS_SIZE);
        std::copy(raw.begin(), raw.end(), record.begin());
    }
    const uint32_t savedTiming = timingRecord()->timing;
    timingRecord()->timing = in.ConsumeIntegralInRange<uint32_t>(0, 2);

    SettingsBlock block{record.data(), OPE_SETTINGS_SIZE, 0};
    const OpTag tags[2] = {{OPE_SETTINGS, reinterpret_cast<uintptr_t>(&block)}, {0, 0}};
    std::vector<std::max_align_t> work((workSize() + sizeof(std::max_align_t) - 1) /
                                       sizeof(std::max_align_t) + 1);
    OpCommand command{};
    command.startupTags = tags;
    command.instance = work.data();
    command.duration = in.ConsumeIntegralInRange<uint32_t>(0, 12);

    bool open = false;
    const int steps = in.ConsumeIntegralInRange(1, 12);
    for (int step = 0; step < steps && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0:
        case 1:
            // A host opens a transition once before it closes it.
            if (open) break;
            command.command = 1;
            command.position = 0;
            operatorEntry(&command);
            open = true;
            break;
        case 2:
            if (!open) break;
            command.command = 2;
            operatorEntry(&command);
            open = false;
            break;
        case 3:
        case 4:
        case 5: {
            command.command = 3;
            command.flags = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 1)
                                             : in.ConsumeIntegral<uint32_t>();
            const uint32_t limit = command.duration + 2;
            command.position = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, limit)
                                                : in.ConsumeIntegral<uint32_t>();
            operatorEntry(&command);
            break;
        }
        case 6: {
            // The host overwrites a run of the record.
            const size_t at = in.ConsumeIntegralInRange<size_t>(0, OPE_SETTINGS_SIZE - 1);
            const std::vector<uint8_t> bytes =
                in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 8));
            std::copy_n(bytes.begin(), std::min(bytes.size(), OPE_SETTINGS_SIZE - at),
                        record.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        }
        case 7: {
            // The host edits one field of the record: mode, softness or a reference.
            TransSettings edited;
            std::memcpy(&edited, record.data(), sizeof edited);
            switch (in.ConsumeIntegralInRange(0, 4)) {
            case 0: edited.mode = in.ConsumeBool() ? in.ConsumeIntegralInRange(0u, 1u) : in.ConsumeIntegral<uint32_t>(); break;
            case 1: edited.softness = in.ConsumeBool() ? in.ConsumeIntegralInRange(-1, 101) : in.ConsumeIntegral<int32_t>(); break;
            case 2: edited.maskPrefs = otherPrefs; break;
            case 3: edited.animPrefs = otherPrefs; break;
            default: edited.magic = in.ConsumeBool() ? OPE_SETTINGS_MAGIC : in.ConsumeIntegral<uint32_t>(); break;
            }
            std::memcpy(record.data(), &edited, sizeof edited);
            break;
        }
        case 8:
            command.duration = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 12)
                                                : in.ConsumeIntegral<uint32_t>();
            timingRecord()->timing = in.ConsumeIntegralInRange<uint32_t>(0, 2);
            break;
        default:
            h::failCall(kServices[in.ConsumeIntegralInRange<size_t>(0, kServices.size() - 1)],
                        in.ConsumeIntegralInRange(1, 4));
            break;
        }
    }
    h::clearFaults();
    if (open) {
        command.command = 2;
        operatorEntry(&command);
    }
    timingRecord()->timing = savedTiming;

    if (trace) {
        for (const h::CallRecord& call : h::calls())
            std::fprintf(stderr, "%s(%s) -> %s\n", call.service.c_str(), call.arguments.c_str(),
                         call.result.c_str());
    }
    h::setFieldSource(0, nullptr);
    h::setFieldSource(1, nullptr);
    h::clearMemoryPool();
    h::checkImageGuards("end of the transition");
    if (const std::vector<std::string> live = h::describeLiveHandles(); !live.empty())
        finding(live, "left live");
    if (const std::vector<std::string> misuse = h::misuses(); !misuse.empty())
        finding(misuse, "host misuse");
    return 0;
}
