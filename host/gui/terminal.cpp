// The interactive terminal front end of the dialog toolkit (ncurses).
#include <optional>
#include <string>

#include "host/gui/gui_internal.hpp"

namespace orvane::host::gui {

ScriptedMessage terminalInteract(const Requester&)
{
    state().terminalError = "the terminal front end is not available in this build";
    return ScriptedMessage{CG_MSG_QUIT, 0, 0, sizeof(CgMessage)};
}

std::optional<TxPrefs> terminalChoose(int32_t, const std::optional<TxPrefs>&, const std::string&,
                                      bool* failed)
{
    state().terminalError = "the terminal front end is not available in this build";
    *failed = true;
    return std::nullopt;
}

}  // namespace orvane::host::gui
