// The terminal front end where there is none: the curses front end (terminal.cpp) is built for
// Linux only. A requester or chooser run without a script here closes at once with the reason
// in the toolkit's terminal error, exactly as when the terminal cannot be drawn, so an embedder
// reports it instead of waiting for keys that never come. The scripted front end is unaffected.
#include <mutex>
#include <optional>
#include <string>

#include "gui/gui_internal.hpp"

namespace orvane::host::gui {
namespace {

constexpr const char* kUnavailable =
    "the terminal front end is not available on this platform";

void reportUnavailable()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.terminalError = kUnavailable;
}

}  // namespace

ScriptedMessage terminalInteract(const RequesterView&)
{
    reportUnavailable();
    return ScriptedMessage{CG_MSG_QUIT, 0, 0, sizeof(CgMessage)};
}

std::optional<TxPrefs> terminalChoose(int32_t, const std::optional<TxPrefs>&, const std::string&,
                                      bool* failed)
{
    reportUnavailable();
    *failed = true;
    return std::nullopt;
}

void terminalRequesterClosed(const Requester*) {}

void terminalReset() {}

}  // namespace orvane::host::gui
