// logger: every loggerMessage and every hostLog goes to one sink: a capture list (tests),
// stderr with a level filter (the CLI), or nowhere.
#include <cstdio>

#include "core/core_internal.hpp"
#include "core/entry.hpp"
#include "orvanehost/control.hpp"
#include "host/logger.h"

namespace orvane::host {
namespace core {
namespace {

struct LogState {
    LogSink sink = LogSink::Stderr;
    int32_t minLevel = 0;
    std::vector<LogRecord> records;
};

LogState& logs()
{
    static LogState s;
    return s;
}

// "level 4 src\halcyone @606 code 0x08150000", then ": message" when it says anything. The
// host's own records carry no location or code: "level 3 host: cannot open clip.mov".
std::string formatRecord(const LogRecord& r)
{
    if (r.source == "host" && r.location == 0 && r.code == 0)
        return "level " + std::to_string(r.level) + " host: " + r.message;
    char head[64];
    std::snprintf(head, sizeof head, " @%d code 0x%08x", static_cast<int>(r.location),
                  static_cast<unsigned>(r.code));
    std::string text = "level " + std::to_string(r.level) + " " + r.source + head;
    if (r.message.find_first_not_of(' ') != std::string::npos)
        text += ": " + r.message;
    return text;
}

void deliver(LogRecord record)
{
    std::lock_guard lock(hostMutex());
    LogState& s = logs();
    switch (s.sink) {
    case LogSink::Capture:
        s.records.push_back(std::move(record));
        break;
    case LogSink::Stderr:
        if (record.level >= s.minLevel) {
            const std::string line = formatRecord(record) + "\n";
            std::fputs(line.c_str(), stderr);
        }
        break;
    case LogSink::Silent:
        break;
    }
}

}  // namespace

void resetLogging()
{
    std::lock_guard lock(hostMutex());
    logs() = LogState{};
}

}  // namespace core

void setLogSink(LogSink sink, int32_t minLevel)
{
    std::lock_guard lock(core::hostMutex());
    core::logs().sink = sink;
    core::logs().minLevel = minLevel;
}

std::vector<LogRecord> logRecords()
{
    std::lock_guard lock(core::hostMutex());
    return core::logs().records;
}

void clearLogs()
{
    std::lock_guard lock(core::hostMutex());
    core::logs().records.clear();
}

void hostLog(int32_t level, std::string text)
{
    core::deliver({level, 0, "host", 0, std::move(text)});
}

}  // namespace orvane::host

extern "C" int32_t loggerMessage(int32_t level, int32_t location, const char* source,
                                 uint32_t code, const char* message)
{
    using namespace orvane::host;
    return core::hostEntry(
        "loggerMessage", int32_t{0},
        [&] {
            char codeText[16];
            std::snprintf(codeText, sizeof codeText, "0x%08x", static_cast<unsigned>(code));
            return std::to_string(level) + ", " + std::to_string(location) + ", \"" +
                   (source ? source : "") + "\", " + codeText + ", \"" +
                   (message ? message : "") + "\"";
        },
        [&](core::ServiceCall& call) {
            // The result carries no meaning: an armed fault is used up and the message logged.
            LogRecord record{level, location, source ? source : "", code, message ? message : ""};
            call.result("0");
            call.recordNow();  // the call is recorded before its message reaches the sink
            core::deliver(std::move(record));
            return int32_t{0};
        });
}
