#include "orvane/render_loop.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "orvanehost/control.hpp"
#include "orvane/clips.hpp"
#include "orvane/exit_codes.hpp"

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

// The operator's deliveries go to `sink` while it lives.
struct FieldSinkScope {
    explicit FieldSinkScope(host::FieldSink sink) { host::setFieldSink(std::move(sink)); }
    ~FieldSinkScope() { host::setFieldSink(nullptr); }
    FieldSinkScope(const FieldSinkScope&) = delete;
    FieldSinkScope& operator=(const FieldSinkScope&) = delete;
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

}  // namespace

double runRenderLoop(const RenderPlan& plan, RenderHost& host, RenderOutputs& outputs)
{
    const uint32_t duration = plan.duration();
    const uint32_t aroundFields = plan.aroundFields();
    host::OperatorSession& session = host.session();
    uint64_t fieldIndex = 0;
    std::optional<CliError> sinkError;

    auto takeField = [&](OpImage* field) -> int32_t {
        // Called from inside opPutField: nothing may be thrown through the operator.
        int32_t result = 0;
        try {
            if (fieldIndex == 0) {
                reportFirstField();
            }
            if (!outputs.put(*field, fieldIndex)) {
                sinkError = CliError(kExitRender, "field " + std::to_string(fieldIndex) + " came back as " +
                                                      std::to_string(field->width) + "x" + std::to_string(field->height) +
                                                      " type " + std::to_string(field->type) + ", expected " +
                                                      std::to_string(plan.format.width) + "x" +
                                                      std::to_string(plan.format.frameHeight / 2) + " type 1");
                result = -1;
            }
        } catch (const CliError& e) {
            sinkError = e;
            result = -1;
        } catch (const std::exception& e) {
            sinkError = CliError(kExitOutput, e.what());
            result = -1;
        }
        host::deleteImage(field);
        return result;
    };
    auto copyFrom = [&](host::FieldSource& source, uint32_t position, const std::string& which) {
        OpImage* field = source.field(position);
        if (field == nullptr) {
            throw CliError(kExitInput, which + ": cannot read field " + std::to_string(position));
        }
        takeField(field);
        if (sinkError) {
            throw *sinkError;
        }
        ++fieldIndex;
        outputs.progress(fieldIndex);
        outputs.stopIfInterrupted();
    };

    for (uint32_t i = 0; i < aroundFields; ++i) {
        copyFrom(*host.fromBefore(), i, plan.from.empty() ? "built-in clip A" : plan.from);
    }

    double renderSeconds = 0.0;
    {
        FieldSinkScope sink(takeField);
        const auto renderStart = std::chrono::steady_clock::now();
        OpenInstance instance;
        const int32_t opened = session.open(0);
        instance.session = &session;
        if (opened != 0) {
            outputs.stopIfInterrupted();
            throw CliError(kExitRender, "the operator could not open the transition (result " + std::to_string(opened) +
                                            "); the host log above says why");
        }
        // Once the operator has taken the clip opened by the check: the sheet's animation frame
        // decodes beside the render (a failure goes to the log shown; the sheet goes without it).
        if (plan.writesSheet() && !plan.noAnimation) {
            host.sheetMedia().startAnimationFrame(host.animationPath(), host.animationFrames());
        }
        for (uint32_t position = 0; position < duration; ++position) {
            const uint32_t flags = frameParityOf(position, plan.topFieldFirst()) == 1 ? OP_FLAG_SECOND_FIELD : 0u;
            const int32_t result = session.render(position, flags);
            outputs.stopIfInterrupted();
            if (sinkError) {
                throw *sinkError;
            }
            if (result != 0) {
                throw CliError(kExitRender, "the operator failed to render field " + std::to_string(position) + " of " +
                                                std::to_string(duration) + " (result " + std::to_string(result) + ")");
            }
            ++fieldIndex;
            outputs.progress(fieldIndex);
        }
        instance.session = nullptr;
        session.close();
        renderSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - renderStart).count();
    }

    for (uint32_t i = 0; i < aroundFields; ++i) {
        copyFrom(host.toDuring(), duration + i, plan.to.empty() ? "built-in clip B" : plan.to);
    }
    return renderSeconds;
}

}  // namespace orvane::cli
