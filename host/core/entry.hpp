// Private to the host: the lines every host entry point shares. A service call takes its armed
// fault, leaves one call record (service, arguments, result) and, at the C boundary, turns any
// exception into the service's failure result. The record's texts are built only while calls
// are recorded.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "orvanehost/control.hpp"

namespace orvane::host::core {

// Whether calls are recorded now (setCallRecording); a lock-free read, so that a service can
// skip building its record's texts.
bool callRecordingOn();

// One call of a host service, as its body sees it.
class ServiceCall {
public:
    ServiceCall(std::string_view service, bool recording, std::string arguments, bool faulted)
        : service_(service), recording_(recording), arguments_(std::move(arguments)),
          faulted_(faulted)
    {
    }
    ServiceCall(const ServiceCall&) = delete;
    ServiceCall& operator=(const ServiceCall&) = delete;

    // Whether an armed fault makes this call fail. A service without a failure result uses
    // the fault up and goes on as usual.
    bool faulted() const { return faulted_; }
    // Whether calls are recorded: the record's texts are built only then.
    bool recording() const { return recording_; }

    // The result the call record shows ("" unless set): a text, or a function that makes it,
    // called only while calls are recorded.
    template <typename Text>
    void result(Text&& text)
    {
        if (recording_) {
            result_ = make(std::forward<Text>(text));
        }
    }

    // Replaces the arguments the record shows, for a service that lists what it read of its
    // arguments as it reads them.
    template <typename Text>
    void arguments(Text&& text)
    {
        if (recording_) {
            arguments_ = make(std::forward<Text>(text));
        }
    }

    // Records the call now, before the service acts, with the result set so far; the call
    // leaves no other record.
    void recordNow()
    {
        if (recording_ && !recorded_) {
            recorded_ = true;
            recordCall(service_, std::move(arguments_), std::move(result_));
        }
    }

private:
    template <typename Text>
    static std::string make(Text&& text)
    {
        if constexpr (std::is_invocable_v<Text>) {
            return std::string(text());
        } else {
            return std::string(std::forward<Text>(text));
        }
    }

    std::string_view service_;
    bool recording_;
    bool recorded_ = false;
    std::string arguments_;
    std::string result_;
    bool faulted_;
};

// Runs one call of `service`: builds its arguments' text (arguments(), before anything else and
// only while calls are recorded), takes its fault, runs body(call) and records the call unless
// the body recorded it already. Exceptions pass through: a service that handles them in its own
// way catches them around this.
template <typename Arguments, typename Body>
auto serviceCall(std::string_view service, Arguments&& arguments, Body&& body)
{
    const bool recording = callRecordingOn();
    std::string argumentText = recording ? std::string(arguments()) : std::string();
    const bool faulted = injectFault(service);
    ServiceCall call(service, recording, std::move(argumentText), faulted);
    if constexpr (std::is_void_v<decltype(body(call))>) {
        body(call);
        call.recordNow();
    } else {
        auto value = body(call);
        call.recordNow();
        return value;
    }
}

// A host entry point with a result: serviceCall, and `failure` when anything throws.
template <typename Result, typename Arguments, typename Body>
Result hostEntry(std::string_view service, Result failure, Arguments&& arguments,
                 Body&& body) noexcept
{
    try {
        return serviceCall(service, std::forward<Arguments>(arguments), std::forward<Body>(body));
    } catch (...) {
        return failure;
    }
}

// A host entry point without a result: serviceCall, and nothing more when anything throws.
template <typename Arguments, typename Body>
void hostEntry(std::string_view service, Arguments&& arguments, Body&& body) noexcept
{
    try {
        serviceCall(service, std::forward<Arguments>(arguments), std::forward<Body>(body));
    } catch (...) {
    }
}

}  // namespace orvane::host::core
