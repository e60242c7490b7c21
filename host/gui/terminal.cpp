// The interactive terminal front end of the dialog toolkit (ncurses). It draws the open
// requester at the tree's geometry scaled to character cells (one cell is one character wide
// and one element row high), turns keys into the messages the requester's queue receives, and
// runs the media chooser as a list of the pool's images or clips with a preview line.
//
// The terminal is put into raw mode only while a requester or a chooser is open, and restored
// on every way out: when the last requester closes, at exit, and from a signal handler.
#include <curses.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "gui/gui_internal.hpp"
#include "media/describe.hpp"
#include "orvanehost/pool.hpp"

namespace orvane::host::gui {
namespace {

namespace fs = std::filesystem;

// In raw mode Ctrl-C raises no SIGINT; it reaches getch as byte 3, like the other two control
// codes here.
constexpr int kKeyEscape = 27;
constexpr int kKeyCtrlC = 3;
constexpr int kKeyTab = 9;

// ---- Session: raw mode on, and off again on every path ------------------------------------

struct Session {
    // The screen and the three saved signal actions are meaningful only while active is true. The
    // interrupted flag outlives the session: endSession leaves it set and terminalReset clears it.
    SCREEN* screen = nullptr;
    bool active = false;
    bool interrupted = false;
    bool atexitInstalled = false;
    struct sigaction oldInt {};
    struct sigaction oldTerm {};
    struct sigaction oldHup {};
};

Session& session()
{
    static Session s;
    return s;
}

// Restores the terminal and lets the signal take its default course (the process ends as if
// the terminal had never been in raw mode).
void onFatalSignal(int signal)
{
    Session& s = session();
    if (s.active) {
        endwin();
        s.active = false;
    }
    // The default action must be in place before the signal is raised again, or it would come back
    // to this handler. The signal is blocked while its handler runs, so it takes effect on return.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Does nothing without an active session, so the several ways out may each call it. The signal
// actions saved by startSession are put back last, once the terminal is restored.
void endSession()
{
    Session& s = session();
    if (!s.active) {
        return;
    }
    endwin();
    if (s.screen != nullptr) {
        delscreen(s.screen);
        s.screen = nullptr;
    }
    s.active = false;
    sigaction(SIGINT, &s.oldInt, nullptr);
    sigaction(SIGTERM, &s.oldTerm, nullptr);
    sigaction(SIGHUP, &s.oldHup, nullptr);
}

void endSessionAtExit()
{
    endSession();
}

// Starts raw mode if it is not on; false with a message when there is no usable terminal.
bool startSession(std::string& error)
{
    Session& s = session();
    if (s.active) {
        return true;
    }
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        error = "the settings dialog needs an interactive terminal: standard input and output "
                "are not a terminal";
        return false;
    }
    // Registered once per process; a registration per session would pile up exit calls.
    if (!s.atexitInstalled) {
        std::atexit(endSessionAtExit);
        s.atexitInstalled = true;
    }
    // newterm reports failure with a null pointer, whereas initscr would end the process. That
    // allows an error naming TERM to be returned.
    s.screen = newterm(nullptr, stdout, stdin);
    if (s.screen == nullptr) {
        const char* term = std::getenv("TERM");
        error = std::string("cannot use the terminal (TERM=") + (term ? term : "unset") + ")";
        return false;
    }
    set_term(s.screen);
    // Set before the handlers are installed, so that a signal arriving right after finds an active
    // session and restores the terminal.
    s.active = true;
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &s.oldInt);
    sigaction(SIGTERM, &action, &s.oldTerm);
    sigaction(SIGHUP, &action, &s.oldHup);
    raw();
    noecho();
    keypad(stdscr, TRUE);
    // An Esc byte may also begin the sequence of an arrow or function key. Curses waits this many
    // milliseconds for the rest, so a short delay lets a lone Esc cancel promptly.
    set_escdelay(25);
    curs_set(0);
    return true;
}

// ---- Drawing helpers -----------------------------------------------------------------------

// The narrow curses library draws bytes: show the one non-ASCII character the catalogue uses
// (the ellipsis) as three dots and anything else outside ASCII as '?'.
std::string ascii(const std::string& text)
{
    // Walks UTF-8 by bytes. A lead byte outside ASCII yields one '?' and its continuation bytes
    // yield nothing, so a two-byte letter becomes a single '?'. The result has one byte per cell,
    // which the width sums elsewhere depend on; convert first and measure afterwards.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += std::isprint(c) ? static_cast<char>(c) : '?';
        } else if (text.compare(i, 3, "\xE2\x80\xA6") == 0) {
            out += "...";
            i += 2;
        } else if ((c & 0xC0) != 0x80) {
            out += '?';
        }
    }
    return out;
}

// Clips to the screen and, when maxWidth is not negative, to that many cells. Text starting left
// of the screen loses its hidden part: "abcdef" at x = -3 draws "def" in column 0. Length is
// counted in bytes, so non-ASCII text should go through ascii first.
void put(int y, int x, const std::string& text, int maxWidth = -1)
{
    if (y < 0 || y >= LINES || x >= COLS) {
        return;
    }
    std::string t = text;
    if (x < 0) {
        if (static_cast<size_t>(-x) >= t.size()) {
            return;
        }
        t = t.substr(static_cast<size_t>(-x));
        x = 0;
    }
    int room = COLS - x;
    if (maxWidth >= 0) {
        room = std::min(room, maxWidth);
    }
    if (room <= 0) {
        return;
    }
    if (static_cast<int>(t.size()) > room) {
        t.resize(static_cast<size_t>(room));
    }
    mvaddnstr(y, x, t.c_str(), static_cast<int>(t.size()));
}

// Returns exactly width characters, cutting longer text on the right. An odd remainder goes to the
// right: 7 characters in a width of 10 get 1 space before and 2 after.
std::string centred(const std::string& text, int width)
{
    if (width <= 0) {
        return {};
    }
    std::string t = text.size() > static_cast<size_t>(width) ? text.substr(0, static_cast<size_t>(width)) : text;
    const size_t left = (static_cast<size_t>(width) - t.size()) / 2;
    return std::string(left, ' ') + t + std::string(static_cast<size_t>(width) - t.size() - left, ' ');
}

// Height and width include the border. The title is written over the top edge, and its limit of
// width - 4 leaves a piece of line beside each corner.
void drawBox(int top, int left, int height, int width, const std::string& title)
{
    mvhline(top, left + 1, ACS_HLINE, width - 2);
    mvhline(top + height - 1, left + 1, ACS_HLINE, width - 2);
    mvvline(top + 1, left, ACS_VLINE, height - 2);
    mvvline(top + 1, left + width - 1, ACS_VLINE, height - 2);
    mvaddch(top, left, ACS_ULCORNER);
    mvaddch(top, left + width - 1, ACS_URCORNER);
    mvaddch(top + height - 1, left, ACS_LLCORNER);
    mvaddch(top + height - 1, left + width - 1, ACS_LRCORNER);
    if (!title.empty()) {
        put(top, left + 2, " " + ascii(title) + " ", width - 4);
    }
}

// ---- The requester -------------------------------------------------------------------------

enum class Role { Element, Ok, Cancel };

// For an element, the pointer leads into the RequesterView being shown and is valid only as long
// as that view. It is null for OK and Cancel, whose position is unused because drawRequester
// places them itself.
struct Focusable {
    Role role = Role::Element;
    const ElementView* element = nullptr;
    uint32_t id = 0;
    int x = 0, y = 0;  // absolute position in pixels inside the requester
};

// The order of the output is the Tab order: a panel's own elements, then its nested panels, depth
// first. Offsets add up on the way down, so an element at 5,6 in a panel at 10,20 lands at 15,26.
void collectFocusables(const std::vector<PanelView>& panels, int ox, int oy,
                       std::vector<Focusable>& out)
{
    for (const PanelView& p : panels) {
        const int px = ox + p.x, py = oy + p.y;
        for (const ElementView& e : p.elements) {
            out.push_back(Focusable{Role::Element, &e, e.id, px + e.x, py + e.y});
        }
        collectFocusables(p.panels, px, py, out);
    }
}

// What the terminal remembers of a requester between receives.
struct RequesterUi {
    // The id finds the element again when the tree has been rebuilt; the index is the fallback
    // when that id is gone.
    uint32_t focusId = 0;
    size_t focusIndex = 0;
    std::string digits;  // the number being typed into a slider
};

// Keyed by the requester's address. Entries are made by terminalInteract and removed by
// terminalRequesterClosed.
std::map<const void*, RequesterUi>& uiState()
{
    static std::map<const void*, RequesterUi> m;
    return m;
}

struct Geometry {
    int sx = 1, sy = 1;          // pixels per cell across and down
    int cols = 0, rows = 0;      // the requester's content in cells
    int top = 0, left = 0;       // the box's corner
    int boxWidth = 0, boxHeight = 0;
};

// Sizes round up so that a partly used cell still counts: a width of 325 with 8 pixels per cell
// gives (325 + 7) / 8 = 41 columns and a box 43 wide. The lower bounds of 1 keep the divisions
// valid whatever the metrics are.
Geometry geometryOf(const RequesterView& r)
{
    const ToolkitMetrics m = metrics();
    Geometry g;
    g.sx = std::max<int>(1, m.charWidth);
    g.sy = std::max(1, m.fontHeight + m.addHeight + 4);
    g.cols = (r.width + g.sx - 1) / g.sx;
    g.rows = (r.height + g.sy - 1) / g.sy;
    g.boxWidth = g.cols + 2;
    g.boxHeight = g.rows + 4;  // borders, a blank row and the OK/Cancel row
    // One line is taken off before centring because the bottom screen line holds the key help.
    g.top = std::max(0, (LINES - 1 - g.boxHeight) / 2);
    g.left = std::max(0, (COLS - g.boxWidth) / 2);
    return g;
}

std::string popupText(const ElementView& e)
{
    for (const PopupChoiceView& c : e.choices) {
        if (c.value == e.value) {
            return c.text;
        }
    }
    // The value matches none of the choices.
    return "?";
}

void drawElement(const Focusable& f, const Geometry& g, bool focused)
{
    const ElementView& e = *f.element;
    const int y = g.top + 1 + f.y / g.sy;
    const int x = g.left + 1 + f.x / g.sx;
    const int width = std::max(1, e.width / g.sx);
    // The label ends one blank cell before the element. With the box at column 0, x = 12 and a
    // label of 5, it starts at 6 and column 11 stays blank. A label too long for the space starts
    // at the box's inner edge and is cut.
    if (e.kind != ElementKind::TextButton && !e.text.empty()) {
        const std::string label = ascii(e.text);
        put(y, std::max(g.left + 1, x - static_cast<int>(label.size()) - 1), label,
            std::max(0, x - g.left - 1));
    }
    std::string body;
    if (e.kind == ElementKind::Popup) {
        body = "< " + ascii(popupText(e)) + " >";
        // Pads to the element's width but never shortens; clipping is left to put.
        body.resize(static_cast<size_t>(std::max<int>(width, static_cast<int>(body.size()))), ' ');
    } else if (e.kind == ElementKind::TextButton) {
        body = centred("[ " + ascii(e.text) + " ]", width);
    } else {
        const std::string shown = e.shownValue();
        // The 3 cells taken off are the two brackets and the space before the value. For width 20
        // and a shown value of "50" the bar has 15 cells; in a range of 0 to 100, value 50 fills
        // 50 * 15 / 100 = 7 of them. The span is at least 1, so a slider with equal limits does
        // not divide by zero.
        const int bar = std::max(1, width - static_cast<int>(shown.size()) - 3);
        const long span = std::max<long>(1, static_cast<long>(e.maximum) - e.minimum);
        const long filled = (static_cast<long>(static_cast<int32_t>(e.value)) - e.minimum) * bar / span;
        body = "[" + std::string(static_cast<size_t>(std::clamp<long>(filled, 0, bar)), '#') +
               std::string(static_cast<size_t>(bar - std::clamp<long>(filled, 0, bar)), '-') + "] " +
               shown;
    }
    if (focused) {
        attron(A_REVERSE);
    }
    // Stops short of the box's right border, whose column is g.left + g.boxWidth - 1.
    put(y, x, body, std::max(1, g.left + g.boxWidth - 1 - x));
    if (focused) {
        attroff(A_REVERSE);
    }
}

void drawRequester(const RequesterView& r, const std::vector<Focusable>& items, size_t focus,
                   const Geometry& g)
{
    erase();
    drawBox(g.top, g.left, g.boxHeight, g.boxWidth, r.title);
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].role == Role::Element) {
            drawElement(items[i], g, i == focus);
        }
    }
    // The buttons are laid out from the right on the row above the bottom border. In a box 50 wide
    // at column 0, Cancel takes columns 38 to 47 and OK starts at 38 - 2 - 8 = 28.
    const int buttonsY = g.top + g.boxHeight - 2;
    const std::string ok = "[  OK  ]", cancel = "[ Cancel ]";
    const int cancelX = g.left + g.boxWidth - 2 - static_cast<int>(cancel.size());
    const int okX = cancelX - 2 - static_cast<int>(ok.size());
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].role == Role::Element) {
            continue;
        }
        const bool isOk = items[i].role == Role::Ok;
        if (i == focus) {
            attron(A_REVERSE);
        }
        put(buttonsY, isOk ? okX : cancelX, isOk ? ok : cancel);
        if (i == focus) {
            attroff(A_REVERSE);
        }
    }
    put(LINES - 1, 0,
        "Tab/arrows: move   Enter: activate   Left/Right or digits: slider   Esc: cancel");
    refresh();
}

// Stores the reason under the state mutex, which it locks itself, and returns a quit message.
// terminalInteract hands that message on; terminalChoose calls it only to store the reason.
ScriptedMessage closeWith(const std::string& why)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.terminalError = why;
    return ScriptedMessage{CG_MSG_QUIT, 0, 0, sizeof(CgMessage)};
}

ScriptedMessage elementMessage(uint32_t id, uint32_t value)
{
    return ScriptedMessage{CG_MSG_ELEMENT, id, value, sizeof(CgMessage)};
}

// ---- The chooser ---------------------------------------------------------------------------

// One line about a medium: size, pixel format and codec, and for a clip its duration.
std::string probe(const std::string& poolPath, bool clip)
{
    // The chooser redraws after every key, so each description is kept for the rest of the
    // process. The path alone is the key: a file changed later still shows its first description.
    static std::map<std::string, std::string> cache;
    if (const auto it = cache.find(poolPath); it != cache.end()) {
        return it->second;
    }
    return cache[poolPath] = media::describeMedium(poolPath, clip);
}

}  // namespace

void terminalRequesterClosed(const Requester* requester)
{
    // A later requester may be allocated at the same address and must not inherit this one's focus
    // or typed digits.
    uiState().erase(requester);
    // Read without locking, because the caller holds the state mutex and has already removed the
    // requester.
    if (state().requesters.empty()) {
        endSession();
    }
}

// Until this is called, a Ctrl-C makes every further terminalInteract and terminalChoose return at
// once.
void terminalReset()
{
    session().interrupted = false;
}

// Blocks until a key produces a message for the queue. Focus moves are handled inside the loop,
// while a changed value is only reported: the view is not modified, so the new value appears when
// the function is next called with a newer view.
ScriptedMessage terminalInteract(const RequesterView& r)
{
    Session& s = session();
    if (s.interrupted) {
        return closeWith("interrupted by Ctrl-C");
    }
    std::string error;
    if (!startSession(error)) {
        return closeWith(error);
    }
    RequesterUi& ui = uiState()[r.window];
    for (;;) {
        std::vector<Focusable> items;
        collectFocusables(r.panels, 0, 0, items);
        // Appended on every pass, so the list is never empty and items.size() - 1 below cannot
        // wrap.
        items.push_back(Focusable{Role::Ok, nullptr, r.okId, 0, 0});
        items.push_back(Focusable{Role::Cancel, nullptr, r.cancelId, 0, 0});
        // Keep the focus on the same element across rebuilds; else on the same place.
        size_t focus = std::min(ui.focusIndex, items.size() - 1);
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].id == ui.focusId) {
                focus = i;
            }
        }
        ui.focusIndex = focus;
        ui.focusId = items[focus].id;

        const Geometry g = geometryOf(r);
        // Tested on each pass because the window may shrink while the requester is open. The extra
        // line is the key help below the box.
        if (LINES < g.boxHeight + 1 || COLS < g.boxWidth) {
            const std::string why = "the terminal is " + std::to_string(COLS) + "x" +
                                    std::to_string(LINES) + " characters; the dialog needs at least " +
                                    std::to_string(g.boxWidth) + "x" + std::to_string(g.boxHeight + 1);
            endSession();
            return closeWith(why);
        }
        drawRequester(r, items, focus, g);

        const int key = getch();
        const Focusable& f = items[focus];
        const ElementView* e = f.element;
        auto move = [&](int step) {
            const size_t n = items.size();
            // Adding n twice keeps the sum from going below zero before the unsigned remainder.
            // With 5 items, -1 from item 0 gives (0 + 5 + 4) % 5 = 4, and +1 from item 4 gives 15
            // % 5 = 0.
            ui.focusIndex = (focus + n + static_cast<size_t>(step + static_cast<int>(n))) % n;
            ui.focusId = items[ui.focusIndex].id;
            ui.digits.clear();
        };
        // Unlike Esc, which acts as a press of Cancel and leaves the session on, Ctrl-C restores
        // the terminal and also blocks later requesters and choosers.
        if (key == kKeyCtrlC) {
            s.interrupted = true;
            endSession();
            return closeWith("interrupted by Ctrl-C");
        }
        if (key == kKeyEscape) {
            return elementMessage(r.cancelId, 0);
        }
        if (key == kKeyTab || key == KEY_DOWN) {
            move(1);
            continue;
        }
        if (key == KEY_BTAB || key == KEY_UP) {
            move(-1);
            continue;
        }
        // Going round again recomputes the geometry from the current LINES and COLS.
        if (key == KEY_RESIZE || key == ERR) {
            continue;
        }
        const bool enter = key == '\n' || key == '\r' || key == KEY_ENTER || key == ' ';
        if (f.role != Role::Element) {
            if (enter) {
                return elementMessage(f.id, 0);
            }
            if (key == KEY_LEFT || key == KEY_RIGHT) {
                move(key == KEY_LEFT ? -1 : 1);
            }
            continue;
        }
        if (e->kind == ElementKind::TextButton && enter) {
            return elementMessage(e->id, 0);
        }
        if (e->kind == ElementKind::Popup && !e->choices.empty() &&
            (enter || key == KEY_LEFT || key == KEY_RIGHT)) {
            // Choices wrap at both ends: of 3, Left from the first gives (0 + 3 - 1) % 3 = 2.
            // Enter and Space step forward like Right. A value found in no choice counts as index
            // 0.
            size_t current = 0;
            for (size_t i = 0; i < e->choices.size(); ++i) {
                if (e->choices[i].value == e->value) {
                    current = i;
                }
            }
            const size_t n = e->choices.size();
            const size_t next = key == KEY_LEFT ? (current + n - 1) % n : (current + 1) % n;
            return elementMessage(e->id, e->choices[next].value);
        }
        if (e->kind == ElementKind::Slider) {
            const auto value = static_cast<int32_t>(e->value);
            int32_t wanted = value;
            if (key == KEY_LEFT || key == '-') {
                wanted = value - 1;
            } else if (key == KEY_RIGHT || key == '+') {
                wanted = value + 1;
            } else if (key == KEY_NPAGE) {
                wanted = value - 10;
            } else if (key == KEY_PPAGE) {
                wanted = value + 10;
            } else if (key == KEY_HOME) {
                wanted = e->minimum;
            } else if (key == KEY_END) {
                wanted = e->maximum;
            } else if (key >= '0' && key <= '9') {
                // Digits build up across calls, since each one that changes the value returns a
                // message. With a maximum of 100, typing 4 and 2 gives 4 and then 42; a following
                // 5 would make 425, so the number starts over at 5. The limit of nine digits keeps
                // the number within int32_t.
                ui.digits += static_cast<char>(key);
                if (ui.digits.size() > 9) {
                    ui.digits = std::string(1, static_cast<char>(key));
                }
                wanted = static_cast<int32_t>(std::stol(ui.digits));
                if (wanted > e->maximum) {
                    ui.digits = std::string(1, static_cast<char>(key));
                    wanted = key - '0';
                }
            } else {
                ui.digits.clear();
                continue;
            }
            // Any other slider key ends the number being typed.
            if (key < '0' || key > '9') {
                ui.digits.clear();
            }
            // Typed digits survive the clamp: with a minimum of 10, typing 2 sets 10, and a
            // following 5 still makes 25.
            wanted = std::clamp(wanted, e->minimum, e->maximum);
            // An unchanged value, such as Right at the maximum, sends nothing and waits for the
            // next key.
            if (wanted != value) {
                return elementMessage(e->id, static_cast<uint32_t>(wanted));
            }
        }
    }
}

// An empty result means either cancelled or failed. failed is set only when the terminal is
// unusable or too small; Ctrl-C leaves it false.
std::optional<TxPrefs> terminalChoose(int32_t kind, const std::optional<TxPrefs>& current,
                                      const std::string& title, bool* failed)
{
    Session& s = session();
    *failed = false;
    if (s.interrupted) {
        return std::nullopt;
    }
    std::string error;
    if (!startSession(error)) {
        closeWith(error);
        *failed = true;
        return std::nullopt;
    }
    const bool clips = kind == 2;
    // Read once, so files added while the chooser is open are not listed.
    const std::vector<std::string> items = poolListing(clips);
    size_t selected = 0;
    // Starts on the current medium if it is still in the pool, else on the first entry.
    if (current) {
        if (const auto path = prefsPath(*current)) {
            const auto it = std::find(items.begin(), items.end(), *path);
            if (it != items.end()) {
                selected = static_cast<size_t>(it - items.begin());
            }
        }
    }
    const std::string heading = !title.empty() ? title
                                : clips        ? "Choose an animation clip"
                                               : "Choose a mask image";
    std::string note;
    std::optional<TxPrefs> result;
    size_t scroll = 0;
    for (;;) {
        if (LINES < 8 || COLS < 40) {
            closeWith("the terminal is " + std::to_string(COLS) + "x" + std::to_string(LINES) +
                      " characters; the media chooser needs at least 40x8");
            *failed = true;
            break;
        }
        // With 24 lines the list gets 18 rows, 2 to 19. Row 1 shows the pool, 20 the note, 21 the
        // preview, 22 the border and 23 the key help.
        const int listRows = LINES - 6;
        // Scrolls just far enough to show the selection: with 18 rows and scroll 0, selecting
        // index 18 sets scroll to 1.
        if (selected < scroll) {
            scroll = selected;
        }
        if (selected >= scroll + static_cast<size_t>(listRows)) {
            scroll = selected - static_cast<size_t>(listRows) + 1;
        }
        erase();
        drawBox(0, 0, LINES - 1, COLS, heading);
        put(1, 2, "Pool: " + poolRoot().string() + "/" + (clips ? "animpool" : "imagepool"), COLS - 4);
        if (items.empty()) {
            put(3, 2, clips ? "No clips in the pool." : "No images in the pool.", COLS - 4);
        }
        for (int row = 0; row < listRows && scroll + static_cast<size_t>(row) < items.size(); ++row) {
            const size_t i = scroll + static_cast<size_t>(row);
            if (i == selected) {
                attron(A_REVERSE);
            }
            put(2 + row, 2, (i == selected ? "> " : "  ") + ascii(items[i]), COLS - 4);
            if (i == selected) {
                attroff(A_REVERSE);
            }
        }
        if (!items.empty()) {
            put(LINES - 3, 2, ascii(probe(items[selected], clips)), COLS - 4);
        }
        if (!note.empty()) {
            put(LINES - 4, 2, note, COLS - 4);
        }
        put(LINES - 1, 0, "Up/Down: select   Enter: choose   Esc: cancel");
        refresh();

        const int key = getch();
        // A note therefore stays for one key press only.
        note.clear();
        if (key == kKeyCtrlC) {
            s.interrupted = true;
            closeWith("interrupted by Ctrl-C");
            break;
        }
        if (key == kKeyEscape) {
            break;
        }
        // An empty pool leaves only Esc and Ctrl-C to act on; the code below indexes items and
        // needs at least one.
        if (items.empty()) {
            continue;
        }
        if (key == KEY_UP && selected > 0) {
            --selected;
        } else if (key == KEY_DOWN && selected + 1 < items.size()) {
            ++selected;
        } else if (key == KEY_PPAGE) {
            // The indices are unsigned, so the comparison comes before the subtraction.
            selected = selected > static_cast<size_t>(listRows) ? selected - static_cast<size_t>(listRows) : 0;
        } else if (key == KEY_NPAGE) {
            selected = std::min(items.size() - 1, selected + static_cast<size_t>(listRows));
        } else if (key == KEY_HOME) {
            selected = 0;
        } else if (key == KEY_END) {
            selected = items.size() - 1;
        } else if (key == '\n' || key == '\r' || key == KEY_ENTER) {
            // When no reference can be made from the path, the chooser stays open with a note
            // instead of returning.
            if (const auto prefs = makePrefs(items[selected])) {
                result = prefs;
                break;
            }
            note = "this path is too long for a media reference (63 bytes at most)";
        }
    }
    bool noRequester = false;
    {
        std::lock_guard lock(state().mutex);
        noRequester = state().requesters.empty();
    }
    // A requester that is still open goes on using the session after a choice or Esc. A chooser
    // opened on its own has to restore the terminal itself.
    if (noRequester || s.interrupted || *failed) {
        endSession();
    }
    return result;
}

}  // namespace orvane::host::gui
