// The host's dialog-side libraries on their own: message queues, lists, the string catalogue,
// the retained tree of requesters, panels and elements, and their failures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orvanehost/control.hpp"
#include "orvanehost/toolkit.hpp"
#include "host/qelmorgui.h"
#include "host/qelmorreq.h"
#include "host/qelmorres.h"
#include "host/qelstlib.h"
#include "host/qemsgq.h"
#include "host/txlib.h"
#include "orvane/operator_catalog.hpp"
#include "support/host_fixture.hpp"

namespace {

using namespace orvane;
using host::ElementKind;

// The host fixture's resetHost before and after each test gives it a fresh toolkit; the
// operator's catalogue is registered once more (registrations outlive a reset).
class ToolkitTest : public test::HostTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first because the catalogue has to be in place on the toolkit the
        // test will use. Registering a name again replaces its earlier texts, so repeating this
        // for each test adds nothing up.
        HostTest::SetUp();
        cli::registerOperatorCatalog();
    }
};

// Builds a message as if a user had acted on element id and given it this value. The last field is
// the message's size, which postMessage compares with the queue's message size, so these messages
// fit the 44-byte queues used throughout.
host::ScriptedMessage element(uint32_t id, uint32_t value)
{
    return {CG_MSG_ELEMENT, id, value, sizeof(CgMessage)};
}

TEST_F(ToolkitTest, QueueDeliversInOrderAndRefusesWhenFull)
{
    // Room for three messages of at most 44 bytes each; the loop below fills it exactly.
    MsgQueue* q = msgQCreate(3, 44, 0);
    ASSERT_NE(nullptr, q);
    // The value is ten times the id, so a message that arrived with fields from another one would
    // show up.
    for (uint32_t i = 1; i <= 3; ++i) {
        EXPECT_TRUE(host::postMessage(q, element(i, i * 10)));
    }
    // The refused message must leave no trace either: the drain below finds 1, 2 and 3 and then an
    // empty queue.
    EXPECT_FALSE(host::postMessage(q, element(4, 40))) << "a full queue refuses the post";
    for (uint32_t i = 1; i <= 3; ++i) {
        CgMessage m{};
        // A delivered message returns its size, 44, while a time-out returns 0; the return value
        // alone tells the two apart.
        EXPECT_EQ(44, cgMsgQReceive2(&m, 0, q));
        EXPECT_EQ(CG_MSG_ELEMENT, m.msgClass);
        EXPECT_EQ(i, m.elementId);
        EXPECT_EQ(i * 10, m.value);
    }
    CgMessage m{};
    EXPECT_EQ(0, cgMsgQReceive2(&m, 0, q)) << "empty: time-out at once";
    EXPECT_EQ(0, cgMsgQReceive2(&m, 30, q)) << "empty: time-out after waiting";
    // The queue is empty by now, so only the size can be the reason for the refusal: 45 bytes is
    // one more than the 44 it was created for.
    EXPECT_FALSE(host::postMessage(q, {CG_MSG_ELEMENT, 1, 1, 45})) << "larger than the queue's messages";
    msgQDelete(q);
    EXPECT_FALSE(host::postMessage(q, element(1, 1))) << "a deleted queue refuses posts";
}

TEST_F(ToolkitTest, QueueRejectsUnreasonableSizes)
{
    struct Case {
        uint32_t capacity, size;
    };
    // Each row has one unacceptable number beside an ordinary one, so each limit is tested alone.
    // The huge rows also catch a size computed in 32 bits: 2^30 * 44 is 11 * 2^32, which wraps to
    // 0 and would look like a tiny allocation.
    for (const Case& c : {Case{0, 44}, Case{50, 0}, Case{1u << 30, 44}, Case{50, 1u << 30}}) {
        SCOPED_TRACE(testing::Message() << c.capacity << " x " << c.size);
        EXPECT_EQ(nullptr, msgQCreate(c.capacity, c.size, 0));
    }
}

TEST_F(ToolkitTest, PostsFromManyThreadsAllArrive)
{
    constexpr int kThreads = 8;
    constexpr int kEach = 200;
    MsgQueue* q = msgQCreate(16, 44, 0);  // small: posters must retry while the reader drains
    ASSERT_NE(nullptr, q);
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        // The poster's number t is captured by value because the loop changes it while the thread
        // runs.
        posters.emplace_back([q, t] {
            for (int i = 0; i < kEach; ++i) {
                // The element id carries the poster (t + 1) and the value its running number, so
                // the reader can tell who sent a message and which one it was. A refused post is
                // repeated until a slot is free, which keeps each poster's own order.
                while (!host::postMessage(q, element(static_cast<uint32_t>(t + 1), static_cast<uint32_t>(i)))) {
                    std::this_thread::yield();
                }
            }
        });
    }
    // next[t] is the running number expected from poster t. Messages of different posters may
    // interleave freely; only the order within one poster is checked.
    std::vector<int> next(kThreads, 0);
    bool inOrder = true;
    // Exactly 8 * 200 = 1600 messages are due, so the receive below can wait without a limit (-1)
    // and still end once all have come in.
    for (int n = 0; n < kThreads * kEach; ++n) {
        CgMessage m{};
        ASSERT_EQ(44, cgMsgQReceive2(&m, -1, q));
        const int t = static_cast<int>(m.elementId) - 1;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        // A wrong order is only remembered here, so the loop goes on draining and the posters
        // blocked on a full queue can finish.
        inOrder = inOrder && next[static_cast<size_t>(t)] == static_cast<int>(m.value);
        ++next[static_cast<size_t>(t)];
    }
    // The threads hold the queue pointer, so they must have ended before msgQDelete.
    for (auto& p : posters) {
        p.join();
    }
    EXPECT_TRUE(inOrder) << "each poster's messages arrive in the order it posted them";
    CgMessage m{};
    // Nothing may be left after the 1600 expected messages; a duplicated post would be found here.
    EXPECT_EQ(0, cgMsgQReceive2(&m, 0, q));
    msgQDelete(q);
}

TEST_F(ToolkitTest, ListAppendLinksNodesInOrder)
{
    ListHeader list;
    // Garbage in every byte means the three checks after lstInitList pass only if it sets head,
    // tail and count itself.
    std::memset(&list, 0xA5, sizeof list);
    lstInitList(&list);
    EXPECT_EQ(nullptr, list.head);
    EXPECT_EQ(nullptr, list.tail);
    EXPECT_EQ(0u, list.count);
    ListNode nodes[3]{};
    for (ListNode& n : nodes) {
        lstAppendNode(&list, &n);
    }
    EXPECT_EQ(&nodes[0], list.head);
    EXPECT_EQ(&nodes[2], list.tail);
    EXPECT_EQ(3u, list.count);
    // The links are checked in both directions, with null at the two ends.
    EXPECT_EQ(&nodes[1], nodes[0].next);
    EXPECT_EQ(&nodes[2], nodes[1].next);
    EXPECT_EQ(nullptr, nodes[2].next);
    EXPECT_EQ(nullptr, nodes[0].prev);
    EXPECT_EQ(&nodes[0], nodes[1].prev);
    EXPECT_EQ(&nodes[1], nodes[2].prev);
}

TEST_F(ToolkitTest, CatalogueHasTheDialogStrings)
{
    EXPECT_EQ(nullptr, resLoadStrings("no-such-catalogue"));
    EXPECT_EQ(nullptr, resLoadStrings(nullptr));
    ResCatalog* c = resLoadStrings("halcyone");
    ASSERT_NE(nullptr, c);
    // The last three ids have no text to show. The lookup must still return an empty string, since
    // a null pointer would fail the comparison.
    const std::pair<uint32_t, const char*> expected[] = {
        {110, "Transition settings"}, {120, "Mode"}, {122, "Crossfade"},
        {124, "Mask wipe"}, {126, "Choose mask\xE2\x80\xA6"}, {128, "Softness"},
        {109, ""}, {129, ""}, {0, ""},
    };
    for (const auto& [id, text] : expected) {
        SCOPED_TRACE(id);
        EXPECT_STREQ(text, resGetString(c, id));
    }
    // A second load is independent: freeing it keeps the first one's texts valid.
    const char* title = resGetString(c, 110);
    ResCatalog* other = resLoadStrings("halcyone");
    ASSERT_NE(nullptr, other);
    resFreeStrings(other);
    EXPECT_STREQ("Transition settings", title);
    resFreeStrings(c);
    // The two failed loads at the top must not have left a handle behind, and both successful ones
    // have been freed.
    EXPECT_EQ(0u, host::liveHandles("catalog"));
}

// The host serves only what an embedder registered, each load from the registration current at
// the load, with setCatalogString's replacements over it.
TEST_F(ToolkitTest, CataloguesAreServedAsRegistered)
{
    host::registerCatalog("toolkit-test", {{1, "one"}, {2, "two"}});
    ResCatalog* first = resLoadStrings("toolkit-test");
    ASSERT_NE(nullptr, first);
    // Registering the name again replaces the whole set of texts, so id 2 is gone for later loads,
    // while the catalogue already loaded keeps both of its texts.
    host::registerCatalog("toolkit-test", {{1, "uno"}});
    // The replacement names no catalogue and applies to loads made after it, even for an id that
    // was not registered. The second catalogue therefore has a text for 3 and the first does not.
    host::setCatalogString(3, "tre");
    ResCatalog* second = resLoadStrings("toolkit-test");
    ASSERT_NE(nullptr, second);
    host::resetToolkit();  // drops the replacement, keeps the registrations
    ResCatalog* third = resLoadStrings("toolkit-test");
    ASSERT_NE(nullptr, third);
    struct Case {
        ResCatalog* catalog;
        uint32_t id;
        const char* text;
    };
    // All three catalogues are read only now, after the later registration, the replacement and
    // the reset, so this also shows that none of those changed a catalogue already handed out.
    const Case cases[] = {
        {first, 1, "one"}, {first, 2, "two"}, {first, 3, ""},
        {second, 1, "uno"}, {second, 2, ""}, {second, 3, "tre"},
        {third, 1, "uno"}, {third, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.text);
        EXPECT_STREQ(c.text, resGetString(c.catalog, c.id));
    }
    EXPECT_EQ("uno", host::catalogString("toolkit-test", 1));
    EXPECT_EQ("", host::catalogString("toolkit-test", 3)) << "replacements are not registered text";
    EXPECT_EQ("Transition settings", host::catalogString("halcyone", 110));
    resFreeStrings(first);
    resFreeStrings(second);
    resFreeStrings(third);
}

// Each catalogue call leaves one record: the name quoted (or null), the catalogue handed out,
// the id and the text found, quoted. A fault makes a load fail; a lookup uses it up and finds
// its text all the same. A free is recorded even when it is refused.
TEST_F(ToolkitTest, CatalogueCallsAreRecordedWithArgumentsAndResults)
{
    // The record must start empty, because the entries are addressed by position below.
    host::clearCalls();
    EXPECT_EQ(nullptr, resLoadStrings(nullptr));
    // Arms one failure: this load returns null although the catalogue exists, and the next load of
    // the same name succeeds.
    host::failCall("resLoadStrings");
    EXPECT_EQ(nullptr, resLoadStrings("halcyone"));
    ResCatalog* c = resLoadStrings("halcyone");
    ASSERT_NE(nullptr, c);
    host::failCall("resGetString");
    EXPECT_STREQ("Mode", resGetString(c, 120));
    EXPECT_STREQ("", resGetString(c, 0));
    resFreeStrings(c);
    resFreeStrings(nullptr);
    // Only the free of a null catalogue counts as a misuse. Loading a null name and the armed
    // failure are ordinary failures.
    ASSERT_EQ(1u, host::misuses().size());
    EXPECT_NE(std::string::npos, host::misuses()[0].find("resFreeStrings: null catalogue"));
    host::clearMisuses();

    const auto record = host::calls();
    // Three loads, two lookups and two frees. The assertion also guards the indexing that follows.
    ASSERT_EQ(7u, record.size());
    // The handle's text is not known beforehand, so it is taken from the first successful load.
    // That is entry 2, after the null name and the armed failure, and the later calls must show
    // the same text.
    const std::string catalogue = record[2].result;
    EXPECT_NE("null", catalogue);
    const host::CallRecord expected[] = {
        {"resLoadStrings", "null", "null"},
        {"resLoadStrings", "\"halcyone\"", "null"},
        {"resLoadStrings", "\"halcyone\"", catalogue},
        {"resGetString", catalogue + ", 120", "\"Mode\""},
        {"resGetString", catalogue + ", 0", "\"\""},
        {"resFreeStrings", catalogue, ""},
        {"resFreeStrings", "null", ""},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].service, record[i].service);
        EXPECT_EQ(expected[i].arguments, record[i].arguments);
        EXPECT_EQ(expected[i].result, record[i].result);
    }
}

TEST_F(ToolkitTest, MisusesAreReportedWithTheCallNamed)
{
    ResCatalog* c = resLoadStrings("halcyone");
    resFreeStrings(c);
    // The second free gets a handle that is no longer live; the host must report it and carry on.
    resFreeStrings(c);
    int dummy = 0;
    // The address of a local int stands for a pointer that was never a panel, and below for a
    // window that was never a requester.
    cgRemovePanel(reinterpret_cast<CgPanel*>(&dummy));
    CreqRequest request{};
    request.window = &dummy;
    creqDeleteRequest(&request);
    const auto misuses = host::misuses();
    // Misuses are listed in the order of the calls, one for each, so the positions below match the
    // three bad calls above.
    ASSERT_EQ(3u, misuses.size());
    EXPECT_NE(std::string::npos, misuses[0].find("resFreeStrings"));
    EXPECT_NE(std::string::npos, misuses[1].find("cgRemovePanel"));
    EXPECT_NE(std::string::npos, misuses[2].find("creqDeleteRequest"));
    host::clearMisuses();
}

// A requester on a fresh queue, closed and released by the destructor.
struct OpenRequester {
    // Members are initialised before the constructor body runs, so the queue exists when the
    // request is given it; a requester cannot be created without a live one.
    MsgQueue* queue = msgQCreate(8, 44, 0);
    CreqRequest request{};
    bool open = false;
    OpenRequester()
    {
        request.msgQueue = queue;
        request.width = 300;
        request.height = 200;
        request.title = "Title";
        // Zero means success. The result is kept so that the destructor deletes only a requester
        // that was really opened, and so that tests can assert on it.
        open = creqCreateRequest(&request) == 0;
    }
    ~OpenRequester()
    {
        // The requester goes first because it still refers to the queue, which is deleted after
        // it.
        if (open) {
            creqDeleteRequest(&request);
        }
        msgQDelete(queue);
    }
};

TEST_F(ToolkitTest, RequesterFailsWithoutALiveQueueAndKeepsItsFields)
{
    CreqRequest request{};
    // Recognisable ids, to show that a failed call writes nothing into them. The request has no
    // queue, which is what makes it fail.
    request.okId = 77;
    request.cancelId = 78;
    EXPECT_EQ(-1, creqCreateRequest(&request));
    EXPECT_EQ(nullptr, request.window);
    EXPECT_EQ(77u, request.okId);
    EXPECT_EQ(78u, request.cancelId);
    EXPECT_EQ(-1, creqCreateRequest(nullptr));
}

TEST_F(ToolkitTest, ClosingARequesterReleasesItsPanels)
{
    {
        OpenRequester r;
        ASSERT_TRUE(r.open);
        EXPECT_NE(r.request.okId, r.request.cancelId);
        // The first argument is the parent, either the requester's window or another panel. Here a
        // lies in the window, b in a, and a third panel in b.
        CgPanel* a = cgCreatePanel(r.request.window, 0, 0, 100, 50, 64, 0, 0);
        ASSERT_NE(nullptr, a);
        CgPanel* b = cgCreatePanel(a, 2, 2, 90, 40, 512, 0, 0);
        ASSERT_NE(nullptr, b);
        EXPECT_NE(nullptr, cgCreatePanel(b, 1, 1, 10, 10, 0, 0, 0));
        EXPECT_EQ(3u, host::livePanels());
        EXPECT_EQ(3u, host::liveHandles("panel"));
        // Removing b also removes the panel inside it, so the count drops from 3 to 1 and only a
        // is left.
        cgRemovePanel(b);
        EXPECT_EQ(1u, host::livePanels()) << "a removed panel takes its sub-panels along";
        EXPECT_EQ(1u, host::liveHandles("panel"));
        // The surviving panel still accepts children. This leaves two panels open for the
        // requester's destructor to take along at the end of the block.
        EXPECT_NE(nullptr, cgCreatePanel(a, 0, 0, 5, 5, 0, 0, 0));
    }
    EXPECT_EQ(0u, host::liveHandles()) << "the requester took its panels along";
    EXPECT_TRUE(host::snapshotRequesters().empty());
}

TEST_F(ToolkitTest, ElementsKeepTheirOwnCopiesAndGeometry)
{
    OpenRequester r;
    ASSERT_TRUE(r.open);
    CgPanel* p = cgCreatePanel(r.request.window, 0, 0, 300, 100, 64, 0, 0);
    ASSERT_NE(nullptr, p);
    CgRect rect{};
    cgGetPanelRect(p, &rect);
    EXPECT_EQ(300u, rect.width);
    EXPECT_EQ(100u, rect.height);

    PopupEntry entries[2]{};
    // A writable array, so the text can be changed after the popup has been made.
    char first[] = "first";
    entries[0].text = first;
    entries[0].value = 5;
    entries[1].text = "second";
    entries[1].value = 9;
    ListHeader list;
    lstInitList(&list);
    // The list links the node inside each entry and stores no entries itself, so both entries must
    // stay alive until cgAddPopup has read them.
    lstAppendNode(&list, &entries[0].node);
    lstAppendNode(&list, &entries[1].node);
    // The 9 is the value of the choice selected at first, matching the second entry; it is not a
    // position in the list.
    const uint32_t popup = cgAddPopup(p, 10, 20, 200, 23, &list, 9, "Label", 0, 0);
    ASSERT_NE(0u, popup);
    first[0] = 'X';
    entries[1].value = 1;  // the popup copied the choices

    // A zero-terminated format in 16-bit units. The doubled percent sign prints one, so a value of
    // 100 is shown as "100%".
    const uint16_t format[] = {u'%', u'l', u'd', u'%', u'%', 0};
    // The range is 0 to 100 and the starting value 250, so the slider has to settle at 100, as
    // checked below.
    const uint32_t slider = cgAddSlider(p, 0, 40, 100, 23, 0, 100, 250, "S", format, 0x120000, 0);
    ASSERT_NE(0u, slider);
    // A minimum of 10 above a maximum of 0 is refused. Zero is the failure result, so a real
    // element never has that id.
    EXPECT_EQ(0u, cgAddSlider(p, 0, 0, 1, 1, 10, 0, 5, "bad range", format, 0, 0));
    const uint32_t button = cgAddTextButton(p, 0, 70, 300, 23, "Press", 0, 0);
    EXPECT_EQ(3u, std::set<uint32_t>({popup, slider, button}).size()) << "ids are unique";

    const auto views = host::snapshotRequesters();
    ASSERT_EQ(1u, views.size());
    const host::ElementView* pv = views[0].findId(popup);
    ASSERT_NE(nullptr, pv);
    ASSERT_EQ(2u, pv->choices.size());
    EXPECT_EQ("first", pv->choices[0].text);
    EXPECT_EQ(9u, pv->choices[1].value);
    EXPECT_EQ(9u, pv->value);
    EXPECT_EQ(10, pv->x);
    EXPECT_EQ(200, pv->width);
    const host::ElementView* sv = views[0].findId(slider);
    ASSERT_NE(nullptr, sv);
    EXPECT_EQ(100u, sv->value) << "a slider shows a value within its range";
    EXPECT_EQ("100%", sv->shownValue());

    // The 1234 is a marker. Info code 35 overwrites it with the popup's current value; the three
    // failing calls further down must leave it alone.
    uint32_t value = 1234;
    EXPECT_EQ(0, cgGetElementInfo(p, popup, 35, &value));
    EXPECT_EQ(9u, value);
    value = 1234;
    EXPECT_EQ(-1, cgGetElementInfo(p, popup, 34, &value)) << "unknown info code";
    EXPECT_EQ(-1, cgGetElementInfo(p, slider, 35, &value)) << "not a popup";
    EXPECT_EQ(-1, cgGetElementInfo(p, 999999, 35, &value)) << "unknown element";
    EXPECT_EQ(1234u, value);

    // A user's choice changes what the popup reports.
    ASSERT_TRUE(host::postMessage(r.queue, element(popup, 5)));
    EXPECT_EQ(0, cgGetElementInfo(p, popup, 35, &value));
    EXPECT_EQ(5u, value);
}

TEST_F(ToolkitTest, MetricsAndTextLength)
{
    EXPECT_EQ(13, cgGetFontHeightMonitor(cgGetDefaultMonitor()));
    EXPECT_EQ(6, cgGetAddHeight());
    EXPECT_EQ(12, cgConvertWidth(6));
    EXPECT_EQ(20, cgConvertHeight(10));
    EXPECT_EQ(40, cgConvertGadgetWidth(32));
    EXPECT_EQ(0, cgTextLength(""));
    EXPECT_EQ(0, cgTextLength(nullptr));
    // Text is measured at 7 units a character, so four letters give 28.
    EXPECT_EQ(28, cgTextLength("Mode"));
    // The ellipsis takes three bytes in UTF-8 but counts once: 11 other characters and the
    // ellipsis make 12. Counting bytes would give 14 * 7 = 98.
    EXPECT_EQ(7 * 12, cgTextLength("Choose mask\xE2\x80\xA6")) << "one character for the ellipsis";
    // Widths are doubled, as 6 becomes 12 above, so 32000 would be 64000 and is held at the
    // largest signed 16-bit value.
    EXPECT_EQ(32767, cgConvertWidth(32000)) << "bounded to 16 bits";
}

TEST_F(ToolkitTest, ScriptedReceiveReportsAnExhaustedScript)
{
    OpenRequester r;
    ASSERT_TRUE(r.open);
    // Nothing is posted, so a receive with no time limit would have nothing to wait for. After
    // this short grace the host ends the wait with a quit message and notes a misuse.
    host::setScriptGrace(10);
    CgMessage m{};
    EXPECT_EQ(44, cgMsgQReceive2(&m, -1, r.queue));
    EXPECT_EQ(CG_MSG_QUIT, m.msgClass) << "the requester is told to close";
    ASSERT_EQ(1u, host::misuses().size());
    EXPECT_NE(std::string::npos, host::misuses()[0].find("script is exhausted"));
    host::clearMisuses();
}

TEST_F(ToolkitTest, ReceiveHookSeesTheLiveTreeAndMayPost)
{
    OpenRequester r;
    ASSERT_TRUE(r.open);
    CgPanel* p = cgCreatePanel(r.request.window, 0, 0, 100, 30, 64, 0, 0);
    const uint32_t button = cgAddTextButton(p, 0, 0, 100, 23, "Go", 0, 0);
    // The queue is empty when the receive starts, so the message it returns can only be the one
    // posted by this hook. The hook finds the button in the view it is handed, which shows that
    // the view reflects the tree built above.
    host::onReceive([](const host::RequesterView& view) {
        const host::ElementView* b = view.find(ElementKind::TextButton);
        ASSERT_NE(nullptr, b);
        host::postMessage(const_cast<MsgQueue*>(view.queue), element(b->id, 3));
    });
    CgMessage m{};
    EXPECT_EQ(44, cgMsgQReceive2(&m, -1, r.queue));
    EXPECT_EQ(button, m.elementId);
    EXPECT_EQ(3u, m.value);
    host::onReceive(nullptr);
}

// Each service that has a failure result fails that way when a fault is armed for it.
TEST_F(ToolkitTest, ArmedFaultsFailAsTheServiceFails)
{
    // Everything the cases share is built before any fault is armed, so that these calls cannot
    // use one up.
    OpenRequester r;
    ASSERT_TRUE(r.open);
    CgPanel* p = cgCreatePanel(r.request.window, 0, 0, 100, 30, 64, 0, 0);
    ListHeader list;
    lstInitList(&list);
    PopupEntry entry{};
    entry.text = "a";
    lstAppendNode(&list, &entry.node);
    const uint32_t popup = cgAddPopup(p, 0, 0, 10, 10, &list, 0, "", 0, 0);
    ASSERT_NE(0u, popup);
    const uint16_t format[] = {u'%', u'l', u'd', 0};
    struct Case {
        const char* service;
        std::function<bool()> failed;  // runs the service; true when it reported failure
    };
    // Each function runs twice, once with a fault armed and once without. It therefore has to
    // release whatever it creates on success and leave the shared objects usable for the next run.
    const Case cases[] = {
        {"msgQCreate",
         [] {
             MsgQueue* q = msgQCreate(4, 44, 0);
             if (q != nullptr) {
                 msgQDelete(q);
             }
             return q == nullptr;
         }},
        {"resLoadStrings",
         [] {
             ResCatalog* c = resLoadStrings("halcyone");
             if (c != nullptr) {
                 resFreeStrings(c);
             }
             return c == nullptr;
         }},
        {"creqCreateRequest",
         [&] {
             CreqRequest q{};
             q.msgQueue = r.queue;
             const bool failed = creqCreateRequest(&q) == -1;
             if (!failed) {
                 creqDeleteRequest(&q);
             }
             return failed;
         }},
        {"cgCreatePanel", [&] { return cgCreatePanel(p, 0, 0, 1, 1, 0, 0, 0) == nullptr; }},
        {"cgAddPopup", [&] { return cgAddPopup(p, 0, 0, 1, 1, &list, 0, "", 0, 0) == 0; }},
        {"cgAddTextButton", [&] { return cgAddTextButton(p, 0, 0, 1, 1, "", 0, 0) == 0; }},
        {"cgAddSlider", [&] { return cgAddSlider(p, 0, 0, 1, 1, 0, 1, 0, "", format, 0, 0) == 0; }},
        {"cgGetElementInfo",
         [&] {
             uint32_t v = 0;
             return cgGetElementInfo(p, popup, 35, &v) == -1;
         }},
        {"cgMsgQReceive2",
         [&] {
             // A message is waiting, so a result of 0 can only come from the fault and not from an
             // empty queue.
             host::postMessage(r.queue, element(1, 1));
             CgMessage m{};
             const bool failed = cgMsgQReceive2(&m, 0, r.queue) == 0;
             // Removes the message if the failed receive left it there; otherwise this returns at
             // once. The next run starts with an empty queue either way.
             cgMsgQReceive2(&m, 0, r.queue);  // drain
             return failed;
         }},
        {"txAllocRequest",
         [] {
             TxRequest* t = txAllocRequest(0);
             if (t != nullptr) {
                 txFreeRequest(t);
             }
             return t == nullptr;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        host::failCall(c.service);
        EXPECT_TRUE(c.failed());
        // The same call with the same arguments now succeeds, which proves that the first failure
        // came from the fault and that one arming covers one call.
        EXPECT_FALSE(c.failed()) << "only the armed call fails";
    }
    host::clearFaults();
}

}  // namespace
