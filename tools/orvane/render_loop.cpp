#include "orvane/render_loop.hpp"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "orvanehost/control.hpp"
#include "orvane/clips.hpp"
#include "orvane/exit_codes.hpp"
#include "orvane/field_window.hpp"

namespace orvane::cli {

namespace {

// Closes the instance if it was opened, whatever happens in between.
struct OpenInstance {
    host::OperatorSession* session = nullptr;
    ~OpenInstance()
    {
        if (session != nullptr) {
            session->close();
        }
    }
};

// The deliveries made on this thread go to `sink` while it lives.
struct ThreadSinkScope {
    explicit ThreadSinkScope(host::FieldSink sink) { host::setThreadFieldSink(std::move(sink)); }
    ~ThreadSinkScope() { host::setThreadFieldSink(nullptr); }
    ThreadSinkScope(const ThreadSinkScope&) = delete;
    ThreadSinkScope& operator=(const ThreadSinkScope&) = delete;
};

// With ORVANE_REPORT_FIRST_FIELD set (by bench/compare-peers), the moment the first field reached
// the outputs, on the system clock, so that a script that noted when it started the program can
// tell how long the start took.
void reportFirstField()
{
    if (std::getenv("ORVANE_REPORT_FIRST_FIELD") == nullptr) {
        return;
    }
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::fprintf(stderr, "orvane: first field delivered at %.6f s of the system clock\n", now);
}

// How often the writer looks for a stop signal while it waits for a field.
constexpr std::chrono::milliseconds kPoll{20};

std::string fieldMismatch(const RenderPlan& plan, uint64_t index, const OpImage& field)
{
    return "field " + std::to_string(index) + " came back as " + std::to_string(field.width) + "x" +
           std::to_string(field.height) + " type " + std::to_string(field.type) + ", expected " +
           std::to_string(plan.format.width) + "x" + std::to_string(plan.format.frameHeight / 2) + " type 1";
}

// One operator instance on a thread of its own: open, then the ranges it claims from the window,
// one render per position with the delivered field handed to the window, then close, all on
// that thread. Whatever fails stops the window with its message; nothing is thrown.
void runInstance(host::OperatorSession& session, FieldWindow& window, uint32_t duration, bool topFieldFirst,
                 int openmpThreads)
{
    omp_set_num_threads(openmpThreads);
    uint32_t position = 0;
    bool delivered = false;
    bool extra = false;
    ThreadSinkScope sink([&](OpImage* field) -> int32_t {
        // Called from inside opPutField: nothing may be thrown through the operator.
        if (delivered || !window.deliver(position, field)) {
            extra = true;
            return -1;
        }
        delivered = true;
        return 0;
    });
    try {
        OpenInstance instance;
        const int32_t opened = session.open(0);
        instance.session = &session;
        if (opened != 0) {
            window.fail(CliError(kExitRender, "the operator could not open the transition (result " +
                                                  std::to_string(opened) + "); the host log above says why"));
            return;
        }
        window.markOpened();
        while (const std::optional<FieldRange> range = window.claim()) {
            for (position = range->first; position < range->end; ++position) {
                const uint32_t flags = frameParityOf(position, topFieldFirst) == 1 ? OP_FLAG_SECOND_FIELD : 0u;
                delivered = false;
                extra = false;
                const int32_t result = session.render(position, flags);
                if (window.stopped()) {
                    return;
                }
                std::string what;
                if (extra) {
                    what = " (it delivered more than one field)";
                } else if (result == 0 && !delivered) {
                    what = " (it delivered no field)";
                }
                if (result != 0 || !what.empty()) {
                    window.fail(CliError(kExitRender, "the operator failed to render field " + std::to_string(position) +
                                                          " of " + std::to_string(duration) + " (result " +
                                                          std::to_string(result) + ")" + what));
                    return;
                }
            }
        }
    } catch (const std::exception& e) {
        window.fail(CliError(kExitRender, e.what()));
    }
}

// The instances' threads: stopped and joined on every path (each closes its instance first).
struct InstanceThreads {
    FieldWindow& window;
    std::vector<std::thread> threads;
    ~InstanceThreads()
    {
        window.stop();
        for (std::thread& t : threads) {
            t.join();
        }
    }
};

}  // namespace

RenderThreads renderThreads(std::optional<int> threads, uint32_t duration, unsigned hardware,
                            uint64_t animationFrameBytes)
{
    // The threads in all, and the instances they are shared among. Unless --threads says: teams
    // of kDefaultTeam; at most kMaxDefaultInstances32 in a 32-bit process (4 GB of address space
    // at most), and no more than the animation budget holds beside the decode they share (each
    // holds a few of its frames while it scales one).
    const unsigned total = threads ? static_cast<unsigned>(std::max(*threads, 1)) : std::max(hardware, 1u);
    unsigned instances = threads ? total : std::max(total / kDefaultTeam, 1u);
    if (!threads && sizeof(void*) < 8) {
        instances = std::min(instances, kMaxDefaultInstances32);
    }
    if (!threads && animationFrameBytes > 0) {
        const uint64_t shared = kSharedAnimationFrames * animationFrameBytes;
        const uint64_t left = kDefaultAnimationBudget > shared ? kDefaultAnimationBudget - shared : 0;
        const uint64_t fit = left / (kAnimationFramesPerInstance * animationFrameBytes);
        instances = static_cast<unsigned>(std::min<uint64_t>(instances, std::max<uint64_t>(fit, 1)));
    }
    RenderThreads split;
    split.instances = std::clamp<uint32_t>(instances, 1, std::max<uint32_t>(duration, 1));
    split.openmpThreads = static_cast<int>(std::max<uint32_t>(total / split.instances, 1));
    return split;
}

namespace {

// Ranges handed out beyond the one the writer takes from.
uint32_t windowRanges(const RenderThreads& split)
{
    return split.instances + split.instances / 2;
}

}  // namespace

size_t clipCacheFrames(const RenderThreads& split, uint32_t duration)
{
    // A clip gives at most one frame a field (one of 50p or faster into 50 fields a second);
    // the two positions either side of the window's span may hold one more each.
    const uint64_t span = uint64_t{kFieldRangeSize} * (windowRanges(split) + 1);
    return static_cast<size_t>(std::min<uint64_t>(span, duration) + 2);
}

double runRenderLoop(const RenderPlan& plan, RenderHost& host, RenderOutputs& outputs)
{
    const uint32_t duration = plan.duration();
    const uint32_t aroundFields = plan.aroundFields();
    uint64_t fieldIndex = 0;

    // Hands one field to the outputs and releases it.
    auto putField = [&](OpImage* field) {
        struct Release {
            OpImage* field;
            ~Release() { host::deleteImage(field); }
        } release{field};
        try {
            if (fieldIndex == 0) {
                reportFirstField();
            }
            if (!outputs.put(*field, fieldIndex)) {
                throw CliError(kExitRender, fieldMismatch(plan, fieldIndex, *field));
            }
        } catch (const CliError&) {
            throw;
        } catch (const std::exception& e) {
            throw CliError(kExitOutput, e.what());
        }
        ++fieldIndex;
        outputs.progress(fieldIndex);
    };
    auto copyFrom = [&](host::FieldSource& source, uint32_t position, const std::string& which) {
        OpImage* field = source.field(position);
        if (field == nullptr) {
            throw CliError(kExitInput, which + ": cannot read field " + std::to_string(position));
        }
        putField(field);
        outputs.stopIfInterrupted();
    };

    for (uint32_t i = 0; i < aroundFields; ++i) {
        copyFrom(*host.fromBefore(), i, plan.from.empty() ? "built-in clip A" : plan.from);
    }

    double renderSeconds = 0.0;
    {
        const RenderThreads split = renderThreads(plan.threads, duration, std::thread::hardware_concurrency(),
                                                  host.animationFrameBytes());
        FieldWindow window(duration, kFieldRangeSize, windowRanges(split));
        host.setClipCacheFrames(clipCacheFrames(split, duration));
        // Every instance is opened with the one settings record, which no command writes.
        std::deque<host::OperatorSession> sessions;
        for (uint32_t k = 0; k < split.instances; ++k) {
            sessions.emplace_back(host.module(), host.session().record(), duration);
        }
        const auto renderStart = std::chrono::steady_clock::now();
        {
            InstanceThreads instances{window, {}};
            for (host::OperatorSession& session : sessions) {
                try {
                    instances.threads.emplace_back(runInstance, std::ref(session), std::ref(window), duration,
                                                   plan.topFieldFirst(), split.openmpThreads);
                } catch (const std::system_error& e) {
                    throw CliError(kExitRender, std::string("cannot start a render thread: ") + e.what());
                }
            }
            // A failure is reported after a stop signal has had its say.
            auto stopOnFailure = [&] {
                outputs.stopIfInterrupted();
                if (const std::optional<CliError> failure = window.failure()) {
                    throw *failure;
                }
            };
            while (!window.waitOpened(split.instances, kPoll)) {
                if (window.stopped()) {
                    stopOnFailure();
                }
                outputs.stopIfInterrupted();
            }
            // Once the instances have taken the clip opened by the check: the sheet's animation
            // frame decodes beside the render (a failure goes to the log shown; the sheet goes
            // without it).
            if (plan.writesSheet() && !plan.noAnimation) {
                host.sheetMedia().startAnimationFrame(host.animationPath(), host.animationFrames());
            }
            for (uint32_t position = 0; position < duration; ++position) {
                OpImage* field = nullptr;
                while ((field = window.take(position, kPoll)) == nullptr) {
                    if (window.stopped()) {
                        stopOnFailure();
                    }
                    outputs.stopIfInterrupted();
                }
                // The clips' readers may forget the pictures of the positions delivered.
                if (position == 0) {
                    host.finishPriming();
                }
                host.progress().done.store(window.firstUndelivered(), std::memory_order_relaxed);
                try {
                    putField(field);
                } catch (const CliError& e) {
                    window.fail(e);
                    throw;
                }
                outputs.stopIfInterrupted();
            }
        }  // every instance closed, its thread joined
        renderSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - renderStart).count();
    }

    for (uint32_t i = 0; i < aroundFields; ++i) {
        copyFrom(host.toDuring(), duration + i, plan.to.empty() ? "built-in clip B" : plan.to);
    }
    return renderSeconds;
}

}  // namespace orvane::cli
