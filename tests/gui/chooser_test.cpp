// The animation chooser (command 4, sub-command 1) through the loaded module: its request,
// the copy-back only after a confirmed choice, and the request released on every path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_fixture.hpp"

namespace {

using namespace orvane;
using test::Record;

// Plays scripted chooser answers to the module and compares what the module asked of the host with
// what it left in the record. A test builds a record, queues an answer and perhaps a one-time
// fault, and then runs command 4, which comes back once the chooser is done; after that it reads
// the recorded requests, calls and live handles. Script, faults and call log belong to the host
// and outlive a single run, so tests that loop over cases clear them before each one. The mask
// chooser inside the dialog is run here too, to compare its order of calls with the animation
// chooser's.
constexpr const char* kOtherClip = "/animpool/anim/other/sparkle.mov";

class AnimChooserTest : public test::GuiTest {};

TEST_F(AnimChooserTest, RequestIsSetUpForClipsWithoutTitle)
{
    // Cancel is enough here: the request is complete before the chooser runs, so its fields can be
    // checked without a choice being made.
    Record record = test::makeRecord(1, 10);
    host::scriptChooser({host::ChooserAnswer::Kind::Cancel, {}});
    runCommand4(record, 1);
    const auto requests = host::chooserRequests();
    ASSERT_EQ(1u, requests.size());
    const host::ChooserRequestView& r = requests[0];
    EXPECT_EQ(2, r.kind);
    EXPECT_FALSE(r.types.has_value());
    EXPECT_FALSE(r.title.has_value()) << "the animation chooser carries no title of ours";
    EXPECT_EQ(std::optional<uint32_t>(1), r.options);
    EXPECT_EQ(std::optional<uint32_t>(245442018u), r.product);
    EXPECT_EQ(0u, r.productFlags);
    // The optional must hold a value before the next line dereferences it, so this is an assertion
    // that ends the test rather than an expectation.
    ASSERT_TRUE(r.prefs.has_value());
    EXPECT_EQ(0, std::memcmp(r.prefs->bytes, record.data() + test::kAnimAt, sizeof(TxPrefs)))
        << "the request is handed the record's animation reference";
    EXPECT_EQ(1, r.runs);
    EXPECT_EQ(0u, r.runFlags);
    EXPECT_TRUE(r.freed);
    // With no title to look up, the string catalogue is not even loaded for this chooser.
    EXPECT_EQ(0u, host::callCount("resLoadStrings"));
    EXPECT_EQ(0u, host::callCount("creqCreateRequest")) << "no dialog for sub-command 1";
}

TEST_F(AnimChooserTest, OnlyAConfirmedChoiceRewritesTheAnimation)
{
    struct Case {
        const char* name;
        host::ChooserAnswer::Kind answer;
        const char* fault;  // a service failing once, or ""
        bool rewritten;
    };
    // The last three rows script a confirmed answer on purpose: the record must stay as it was
    // because a service failed, not because the user backed out.
    const Case cases[] = {
        {"confirmed", host::ChooserAnswer::Kind::Confirm, "", true},
        {"cancelled", host::ChooserAnswer::Kind::Cancel, "", false},
        {"chooser failed to run", host::ChooserAnswer::Kind::Fail, "", false},
        {"request not allocated", host::ChooserAnswer::Kind::Confirm, "txAllocRequest", false},
        {"txRequest fails", host::ChooserAnswer::Kind::Confirm, "txRequest", false},
        {"txGetPrefs fails", host::ChooserAnswer::Kind::Confirm, "txGetPrefs", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The checks below compare call counts with 0 or 1 for a single case, so calls, faults and
        // script left by the case before would spoil them.
        host::resetToolkit();
        host::clearFaults();
        host::clearCalls();
        Record record = test::makeRecord(0, 42);
        const Record before = record;
        if (*c.fault) {
            host::failCall(c.fault);
        }
        host::scriptChooser({c.answer, test::prefsFor(kOtherClip)});
        runCommand4(record, 1);
        if (c.rewritten) {
            EXPECT_EQ(kOtherClip, test::pathAt(record, test::kAnimAt));
            EXPECT_TRUE(std::equal(before.begin(), before.begin() + test::kAnimAt, record.begin()))
                << "only the animation reference changes";
        } else {
            // The whole record is compared, so a partly written reference would show up as well.
            EXPECT_EQ(before, record);
        }
        // The chosen reference is fetched only after a confirmed choice.
        const bool confirmed = c.answer == host::ChooserAnswer::Kind::Confirm &&
                               std::string(c.fault) != "txAllocRequest" &&
                               std::string(c.fault) != "txRequest";
        // A failing call is counted too: in the case "txGetPrefs fails" the choice is confirmed,
        // the fetch is tried once and fails, and the record still keeps its old reference.
        EXPECT_EQ(confirmed ? 1u : 0u, host::callCount("txGetPrefs"));
        EXPECT_EQ(0u, host::liveHandles());
        EXPECT_TRUE(host::logRecords().empty()) << "the choosers log nothing";
    }
}

// The chooser's own calls, from the allocation of its request to its release, in order. The
// catalogue lookup of the title is left out: only its place after the load is fixed.
std::vector<std::string> chooserCalls()
{
    std::vector<std::string> names;
    bool inside = false;
    for (const host::CallRecord& call : host::calls()) {
        // Once set, the flag stays set, so the allocation itself and what follows it are listed,
        // while the dialog's own calls before it are not.
        inside = inside || call.service == "txAllocRequest";
        if (inside && call.service != "resGetString") {
            names.push_back(call.service);
        }
        // The test for the end comes after the push, so the release is the last name in the list.
        // Calls the dialog makes while closing are cut off.
        if (call.service == "txFreeRequest") {
            break;
        }
    }
    return names;
}

TEST_F(AnimChooserTest, BothChoosersSetUpRunAndReleaseInOrder)
{
    struct Case {
        const char* name;
        uint16_t subCommand;  // 1 the animation chooser, 0 the dialog and its mask button
        host::ChooserAnswer::Kind answer;
        std::vector<std::string> calls;
    };
    // The mask chooser holds two things, the request and the catalogue with its title. It loads
    // the catalogue after the allocation and frees it before the request.
    const Case cases[] = {
        {"animation, confirmed", 1, host::ChooserAnswer::Kind::Confirm,
         {"txAllocRequest", "txSetPrefs", "txAddOptions", "txSetAppProdNum", "txRequest",
          "txGetStatus", "txGetPrefs", "txFreeRequest"}},
        {"mask, confirmed", 0, host::ChooserAnswer::Kind::Confirm,
         {"txAllocRequest", "resLoadStrings", "txSetTypes", "txSetPrefs", "txSetTitleType",
          "txRequest", "txGetStatus", "txGetPrefs", "resFreeStrings", "txFreeRequest"}},
        // A chooser that did not run has no status to ask for: straight to the releases.
        {"mask, failed to run", 0, host::ChooserAnswer::Kind::Fail,
         {"txAllocRequest", "resLoadStrings", "txSetTypes", "txSetPrefs", "txSetTitleType",
          "txRequest", "resFreeStrings", "txFreeRequest"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::resetToolkit();
        host::clearCalls();
        Record record = test::makeRecord(1, 10);
        host::scriptChooser({c.answer, test::prefsFor(kOtherClip)});
        // The mask chooser can only be reached through the dialog: one step presses its button,
        // and a second closes the dialog so that the command returns.
        if (c.subCommand == 0) {
            host::scriptStep(host::pressButton());
            host::scriptStep(host::pressCancel());
        }
        runCommand4(record, c.subCommand);
        EXPECT_EQ(c.calls, chooserCalls());
        EXPECT_EQ(0u, host::liveHandles());
    }
}

TEST_F(AnimChooserTest, FreshRecordGetsDefaultsBeforeTheChooser)
{
    // A zeroed record has no magic word, which is how the module can tell that it has to fill in
    // the defaults.
    Record record{};
    host::scriptChooser({host::ChooserAnswer::Kind::Cancel, {}});
    runCommand4(record, 1);
    // The defaults stay in the record although the chooser was cancelled: Cancel gives up the
    // choice, not the initialisation that came before it.
    EXPECT_EQ(test::kMagic, test::wordAt(record, 0));
    const auto requests = host::chooserRequests();
    ASSERT_EQ(1u, requests.size());
    ASSERT_TRUE(requests[0].prefs.has_value());
    EXPECT_EQ("/animpool/anim/halcyone/halcyone_4k_01-v.mp4",
              host::prefsPath(*requests[0].prefs).value_or(""));
}

}  // namespace
