// Private to host/gui: the toolkit's shared state and the helpers its libraries share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "orvanehost/control.hpp"
#include "orvanehost/toolkit.hpp"
#include "host/qelmorgui.h"
#include "host/qelmorreq.h"

namespace orvane::host::gui {

struct Requester;

struct Element {
    uint32_t id = 0;
    ElementKind kind = ElementKind::TextButton;
    int16_t x = 0, y = 0, width = 0, height = 0;
    std::string text;
    std::vector<PopupChoiceView> choices;
    uint32_t value = 0;
    int32_t minimum = 0, maximum = 0;
    std::u16string format;
    uint32_t flags = 0;
};

struct Panel {
    Requester* requester = nullptr;
    Panel* parent = nullptr;  // null for a panel of the requester window itself
    int16_t x = 0, y = 0, width = 0, height = 0;
    uint32_t flags = 0;
    std::vector<Element> elements;
    std::vector<std::unique_ptr<Panel>> children;
    std::vector<FillView> fills;
};

struct Requester {
    std::string title;
    uint16_t width = 0, height = 0;
    uint32_t flags = 0;
    MsgQueue* queue = nullptr;
    uint32_t okId = 0, cancelId = 0;
    std::vector<std::unique_ptr<Panel>> panels;
};

// Everything the toolkit keeps. One recursive mutex guards it: the front ends call back into
// the tree while they hold it.
struct State {
    std::recursive_mutex mutex;
    std::vector<std::unique_ptr<Requester>> requesters;
    uint32_t nextElementId = 1;
    ToolkitMetrics metrics;
    FrontEnd frontEnd = FrontEnd::Scripted;
    std::deque<ScriptStep> script;
    ReceiveHook hook;
    std::vector<std::vector<RequesterView>> snapshots;
    int scriptGraceMs = 200;
    std::deque<ChooserAnswer> chooserAnswers;
    std::map<uint32_t, std::string> catalogOverrides;
    std::string terminalError;
};
State& state();

// Finds a live requester by its window pointer, or a live panel by its handle (state locked).
Requester* findRequester(const void* window);
Panel* findPanel(const void* handle);
const Requester* requesterOfQueue(const MsgQueue* queue);
Element* findElement(uint32_t id, Panel** owner = nullptr);
RequesterView viewOf(const Requester& requester);
uint32_t newElementId();

// Queue primitives (qemsgq.cpp).
bool queueIsLive(const MsgQueue* queue);
bool queuePost(MsgQueue* queue, const void* bytes, size_t size);
// Waits up to timeoutMs (-1: without limit) for a message; copies at most capacity bytes and
// returns the message's size, or 0 on time-out.
uint32_t queueReceive(MsgQueue* queue, void* buffer, size_t capacity, int32_t timeoutMs);
bool queueEmpty(MsgQueue* queue);
uint32_t queueMessageSize(const MsgQueue* queue);

// Applies what a delivered message does to its element (popup choice, slider position) and
// posts it; false when the queue refused it.
bool deliver(MsgQueue* queue, const ScriptedMessage& message);

// The scripted front end (scripted.cpp), run by cgMsgQReceive2 when the scripted front end is in
// use. recordReceiveSnapshotLocked adds the tree as it is now to the receive snapshots (state
// locked). runScript, for a queue found empty, runs script steps on the requester that owns the
// queue until one delivers a message or none is left, and returns the grace a receive without
// time-out still gives other threads' posts. awaitPostOrQuit waits that grace for a post into
// buffer and returns its size; when none comes it reports the exhausted script and delivers a
// class 7 message, and returns 0.
void recordReceiveSnapshotLocked();
int32_t runScript(MsgQueue* queue);
uint32_t awaitPostOrQuit(MsgQueue* queue, CgMessage* buffer, int32_t graceMs);

// The terminal front end (terminal.cpp): draws the requester as the view shows it until the
// user acts and returns the message to deliver (class 7 with terminalError set when it cannot
// draw). Called without the state lock, so other threads may post meanwhile.
ScriptedMessage terminalInteract(const RequesterView& requester);
// The terminal media chooser: nullopt when the user cancelled; sets *failed when the chooser
// could not run.
std::optional<TxPrefs> terminalChoose(int32_t kind, const std::optional<TxPrefs>& current,
                                      const std::string& title, bool* failed);

// Tells the terminal front end a requester closed (state locked, after it left the list): it
// forgets the requester and restores the terminal once none is open.
void terminalRequesterClosed(const Requester* requester);
// Clears the terminal front end's memory of an interrupt.
void terminalReset();

// Pool paths ("/imagepool/...") of every still (or clip) under the pool root's imagepool
// (animpool) folder that the pool can open: regular files reached without a link, as the
// pool's contained open requires; links (to files or folders) are left out. Sorted.
std::vector<std::string> poolListing(bool clips);

// Forgets the handles of a panel and of its sub-panels; service names the call in a misuse.
void untrackTree(const Panel& panel, std::string_view service);

// Text of a pointer for the call record.
std::string pointerText(const void* pointer);
// A C string in quotes for the call record, "null" for a null pointer.
std::string quoted(const char* text);
// The UTF-8 text of a UTF-16 string, for the call record and shown values (BMP only).
std::string utf8(const std::u16string& text);

}  // namespace orvane::host::gui
