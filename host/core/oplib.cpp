// oplib: input fields from the registered field sources, delivery of finished fields to the
// sink and startup tags; plus the video formats the host knows. The abort poll is in abort.cpp.
#include <atomic>
#include <map>
#include <utility>

#include "core/core_internal.hpp"
#include "core/entry.hpp"
#include "core/per_thread.hpp"
#include "orvanehost/control.hpp"

namespace orvane::host {
namespace core {
namespace {

struct FieldState {
    std::map<int, std::shared_ptr<FieldSource>> sources;
    FieldSink sink;
};

FieldState& fields()
{
    static FieldState s;
    return s;
}

// The calling thread's own sink (setThreadFieldSink): only that thread reads or writes it, so
// it needs no lock.
struct ThreadFieldSink {
    FieldSink sink;
};

class CallbackSource final : public FieldSource {
public:
    explicit CallbackSource(std::function<OpImage*(uint32_t)> make) : make_(std::move(make)) {}
    OpImage* field(uint32_t position) override { return make_ ? make_(position) : nullptr; }

private:
    std::function<OpImage*(uint32_t)> make_;
};

}  // namespace

void resetFields()
{
    FieldState old;
    {
        std::lock_guard lock(hostMutex());
        std::swap(old, fields());  // destroyed outside the lock: sources may free images
    }
    resetAbort();
    setFieldGeometry(720, 288, 938);
}

}  // namespace core

const std::vector<VideoFormat>& videoFormats()
{
    static const std::vector<VideoFormat> formats = {
        {"pal", 720, 576, 25, 1, false, 938},
        {"pal169", 720, 576, 25, 1, false, 703},
        {"1080i50", 1920, 1080, 25, 1, true, 1000},
        {"1080i5994", 1920, 1080, 30000, 1001, true, 1000},
    };
    return formats;
}

const VideoFormat* findVideoFormat(std::string_view name)
{
    for (const VideoFormat& f : videoFormats())
        if (f.name == name)
            return &f;
    return nullptr;
}

void useVideoFormat(const VideoFormat& format)
{
    setFieldGeometry(format.width, format.frameHeight / 2, format.aspect);
    setTopFieldFirst(format.topFieldFirst);
}

std::shared_ptr<FieldSource> makeFieldSource(std::function<OpImage*(uint32_t position)> make)
{
    return std::make_shared<core::CallbackSource>(std::move(make));
}

void setFieldSource(int input, std::shared_ptr<FieldSource> source)
{
    std::shared_ptr<FieldSource> old;  // destroyed outside the lock: a source may free images
    std::lock_guard lock(core::hostMutex());
    auto& sources = core::fields().sources;
    if (auto it = sources.find(input); it != sources.end()) {
        old = std::move(it->second);
        sources.erase(it);
    }
    if (source)
        sources[input] = std::move(source);
}

void setFieldSink(FieldSink sink)
{
    FieldSink old;
    {
        std::lock_guard lock(core::hostMutex());
        old = std::exchange(core::fields().sink, std::move(sink));
    }
}

void setThreadFieldSink(FieldSink sink)
{
    // The old sink goes after the new one is in place, like setFieldSink's.
    FieldSink old = std::exchange(core::perThread<core::ThreadFieldSink>().sink, std::move(sink));
}


namespace core {
namespace {

// The host takes a field over whatever opPutField returns: when the delivery fails by an
// exception, a field that is still live (the sink did not get to release it) is released here.
void releaseUndelivered(OpImage* field) noexcept
{
    try {
        if (field != nullptr && isLiveHandle("image", field))
            deleteImage(field);
    } catch (...) {
    }
}

}  // namespace
}  // namespace core

}  // namespace orvane::host

// opGetField and opPutField catch around the common call themselves: a field source's or a
// sink's exception is logged, and a field the sink did not get to release is released.
extern "C" OpImage* opGetField(int32_t input, uint32_t position)
{
    using namespace orvane::host;
    try {
        return core::serviceCall(
            "opGetField", [&] { return std::to_string(input) + ", " + std::to_string(position); },
            [&](core::ServiceCall& call) -> OpImage* {
                if (call.faulted()) {
                    call.result("null");
                    return nullptr;
                }
                std::shared_ptr<FieldSource> source;
                {
                    std::lock_guard lock(core::hostMutex());
                    auto& sources = core::fields().sources;
                    if (auto it = sources.find(input); it != sources.end())
                        source = it->second;
                }
                OpImage* field = source ? source->field(position) : nullptr;
                if (field != nullptr && !isLiveHandle("image", field)) {
                    // Only the host's own images may reach the operator.
                    reportMisuse("opGetField: the field source of input " + std::to_string(input) +
                                 " returned " + core::addressText(field) +
                                 ", which was never handed out by the host");
                    field = nullptr;
                }
                call.result([&] { return core::imageText(field); });
                return field;
            });
    } catch (const std::exception& e) {
        hostLog(4, std::string("opGetField: field source failed: ") + e.what());
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}

extern "C" int32_t opPutField(OpImage* field)
{
    using namespace orvane::host;
    try {
        return core::serviceCall(
            "opPutField", [&] { return core::imageText(field); },
            [&](core::ServiceCall& call) -> int32_t {
                if (!core::checkImage(field, "opPutField")) {
                    call.result("-1");
                    return -1;
                }
                if (call.faulted()) {  // the host takes the field over whatever the result
                    deleteImage(field);
                    call.result("-1");
                    return -1;
                }
                // The calling thread's sink if it has one, else the process-wide one.
                FieldSink sink = core::perThread<core::ThreadFieldSink>().sink;
                if (!sink) {
                    std::lock_guard lock(core::hostMutex());
                    sink = core::fields().sink;
                }
                int32_t result = 0;
                if (sink)
                    result = sink(field);
                else
                    deleteImage(field);
                call.result([&] { return std::to_string(result); });
                return result;
            });
    } catch (const std::exception& e) {
        core::releaseUndelivered(field);
        try {
            hostLog(4, std::string("opPutField: field sink failed: ") + e.what());
        } catch (...) {
        }
        return -1;
    } catch (...) {
        core::releaseUndelivered(field);
        return -1;
    }
}

extern "C" int32_t opGetStartupTagValue(const OpTag* tags, uint32_t tag, uintptr_t* value)
{
    using namespace orvane::host;
    return core::hostEntry(
        "opGetStartupTagValue", int32_t{-1},
        [&] {
            return core::addressText(tags) + ", " + std::to_string(tag) + ", " +
                   core::addressText(value);
        },
        [&](core::ServiceCall& call) -> int32_t {
            if (call.faulted() || tags == nullptr || value == nullptr || tag == 0) {
                call.result("-1");
                return -1;
            }
            for (const OpTag* t = tags; t->tag != 0; ++t) {
                if (t->tag == tag) {
                    *value = t->value;
                    call.result("0");
                    return 0;
                }
            }
            call.result("-1");
            return -1;
        });
}
