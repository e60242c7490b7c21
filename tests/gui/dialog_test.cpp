// The settings dialog (command 4, sub-command 0) driven through the loaded module by the
// scripted front end: what it commits, what it leaves alone, its layout, its mode switch, its
// logs, and every host failure on its way.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gui_fixture.hpp"

namespace {

using namespace orvane;
using host::ElementKind;
using test::Record;

// Opens the settings dialog on a record, feeds it messages and checks both the element tree and
// the record it leaves. Steps run in the order they were queued, one for each receive, and the
// host keeps a snapshot of the tree at each receive, so snapshot n shows the dialog after n steps.
// Chooser answers wait in a queue of their own and are used when the mask button opens a chooser.
// The dialog changes working copies of mode, softness and mask, and OK writes them to the record.
// Everything must be queued before the command runs, because it returns only when the dialog has
// closed.
constexpr const char* kOtherMask = "/imagepool/alpha/sys/circle.png";

class DialogTest : public test::GuiTest {};

host::ChooserAnswer confirm(const std::string& path)
{
    return {host::ChooserAnswer::Kind::Confirm, test::prefsFor(path)};
}

TEST_F(DialogTest, OkCommitsModeSoftnessAndMask)
{
    Record record = test::makeRecord(1, 10);
    const Record before = record;
    // The order of slider and button does not matter to the result: both change working values,
    // and nothing reaches the record until the OK step.
    host::scriptStep(host::moveSlider(40));
    host::scriptChooser(confirm(kOtherMask));
    host::scriptStep(host::pressButton());
    host::scriptStep(host::pressOk());
    runCommand4(record, 0);

    EXPECT_EQ(1u, test::wordAt(record, test::kModeAt));
    EXPECT_EQ(40u, test::wordAt(record, test::kSoftnessAt));
    EXPECT_EQ(kOtherMask, test::pathAt(record, test::kMaskAt));
    EXPECT_TRUE(std::equal(before.begin() + test::kAnimAt, before.end(), record.begin() + test::kAnimAt))
        << "the animation reference is never touched by the dialog";
    EXPECT_EQ(test::kMagic, test::wordAt(record, 0));
    EXPECT_TRUE(host::logRecords().empty());
}

TEST_F(DialogTest, OkWithoutChangeWritesTheFieldsAndClearsUpperModeBits)
{
    // The mode word has 5 in its upper half and 1 in its lower half. The dialog works with the 1
    // and OK writes a whole word, so 0x00050001 becomes 0x00000001 although the user changed
    // nothing.
    Record record = test::makeRecord(0x00050001u, 73);
    host::scriptStep(host::pressOk());
    runCommand4(record, 0);
    EXPECT_EQ(1u, test::wordAt(record, test::kModeAt)) << "the working mode is the low 16 bits";
    EXPECT_EQ(73u, test::wordAt(record, test::kSoftnessAt));
    EXPECT_EQ("/imagepool/alpha/sys/linear_h.png", test::pathAt(record, test::kMaskAt));
}

TEST_F(DialogTest, ClosingWithoutOkLeavesTheRecordAsItWas)
{
    struct Case {
        const char* name;
        host::ScriptStep close;
    };
    const Case cases[] = {
        {"Cancel", host::pressCancel()},
        {"class 6", host::sendClass(CG_MSG_CLOSE)},
        {"class 7", host::sendClass(CG_MSG_QUIT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::resetToolkit();
        Record record = test::makeRecord(1, 10);
        const Record before = record;
        // Every kind of change first: slider, a confirmed mask, then the popup to crossfade.
        host::scriptStep(host::moveSlider(90));
        host::scriptChooser(confirm(kOtherMask));
        host::scriptStep(host::pressButton());
        // The popup step has to come last of the three changes: mode 0 takes away the slider and
        // the button, and the earlier steps would have nothing to act on.
        host::scriptStep(host::choosePopup(0));
        host::scriptStep(c.close);
        runCommand4(record, 0);
        EXPECT_EQ(before, record);
        // An unchanged record proves something only if the changes were really made. Empty queues
        // show that the steps and the chooser answer were used up before the dialog closed.
        EXPECT_EQ(0u, host::pendingScriptSteps());
        EXPECT_EQ(0u, host::pendingChooserAnswers());
    }
}

#ifdef _WIN32
// Windows has no terminal front end: a dialog asked to run in it closes at once, the record
// untouched, and the toolkit says why, so that a host reports it instead of waiting for keys.
TEST_F(DialogTest, TerminalFrontEndIsReportedUnavailable)
{
    Record record = test::makeRecord(1, 10);
    const Record before = record;
    host::setFrontEnd(host::FrontEnd::Terminal);
    runCommand4(record, 0);
    // The front end is a setting of the host, not of this dialog, so it is put back for the tests
    // that run after this one.
    host::setFrontEnd(host::FrontEnd::Scripted);
    EXPECT_EQ(before, record);
    EXPECT_NE(std::string::npos,
              host::terminalError().find("not available on this platform"))
        << host::terminalError();
}
#endif

TEST_F(DialogTest, CancelledMaskChooserKeepsTheWorkingReference)
{
    // The record starts with a mask other than the default, so that a dialog falling back to the
    // default reference on Cancel would be noticed.
    Record record = test::makeRecord(1, 10, kOtherMask);
    host::scriptChooser({host::ChooserAnswer::Kind::Cancel, {}});
    host::scriptStep(host::pressButton());
    host::scriptStep(host::pressOk());
    runCommand4(record, 0);
    EXPECT_EQ(kOtherMask, test::pathAt(record, test::kMaskAt)) << "OK writes back the old reference";
    EXPECT_EQ(0u, host::callCount("txGetPrefs")) << "nothing to fetch without a confirmed choice";

    const auto requests = host::chooserRequests();
    ASSERT_EQ(1u, requests.size());
    const host::ChooserRequestView& r = requests[0];
    EXPECT_EQ(0, r.kind);
    EXPECT_EQ(std::optional<uint32_t>(4), r.types);
    // The mask chooser's title is catalogue string 110, the same one the dialog uses for its own
    // title.
    EXPECT_EQ(std::optional<std::string>(host::catalogString("halcyone", 110)), r.title);
    EXPECT_EQ(0u, r.titleFlags);
    ASSERT_TRUE(r.prefs.has_value());
    EXPECT_EQ(std::string(kOtherMask), host::prefsPath(*r.prefs).value_or(""))
        << "the chooser shows the working reference";
    // Options and product number belong to the animation chooser's request. Here they must stay
    // unset, just as types and title stay unset there.
    EXPECT_FALSE(r.options.has_value());
    EXPECT_FALSE(r.product.has_value());
    EXPECT_EQ(1, r.runs);
    EXPECT_EQ(0u, r.runFlags);
    EXPECT_TRUE(r.freed);
}

TEST_F(DialogTest, ChoosingTwiceShowsTheFirstChoiceToTheSecondChooser)
{
    // The two answers are taken in the order they were queued: the first press gets the confirmed
    // mask, the second gets Cancel.
    Record record = test::makeRecord(1, 10);
    host::scriptChooser(confirm(kOtherMask));
    host::scriptStep(host::pressButton());
    host::scriptChooser({host::ChooserAnswer::Kind::Cancel, {}});
    host::scriptStep(host::pressButton());
    host::scriptStep(host::pressOk());
    runCommand4(record, 0);
    const auto requests = host::chooserRequests();
    ASSERT_EQ(2u, requests.size());
    ASSERT_TRUE(requests[1].prefs.has_value());
    // The record still holds its old mask at this point, since OK has not been pressed. Finding
    // the new path here shows that the request is filled from the working copy.
    EXPECT_EQ(std::string(kOtherMask), host::prefsPath(*requests[1].prefs).value_or(""));
    EXPECT_EQ(kOtherMask, test::pathAt(record, test::kMaskAt));
}

// The geometry the dialog must build, from the metrics and the two label widths in pixels.
struct Expected {
    // All values are pixels. The row, upper, lower, inner and gap are heights; column, grid and
    // labelColumn are widths; margin is used on all four sides.
    int row, margin, column, grid, width, upper, lower, inner, gap, height, labelColumn;
};

Expected expectedLayout(const host::ToolkitMetrics& m, int label120, int label128)
{
    Expected e{};
    const int w2 = 2 * m.widthPerUnit, w4 = 4 * m.widthPerUnit, w6 = 6 * m.widthPerUnit;
    // With the default metrics this is 13 + 6 + 4 = 23, the height shared by popup, button and
    // slider.
    e.row = m.fontHeight + m.addHeight + 4;
    e.margin = w6 + 2;
    e.column = m.columnWidth;
    // Twelve columns have eleven gaps between them: 12 * 40 + 11 * 4 = 524 at the default metrics.
    // A margin of 14 on both sides makes the dialog 552 wide.
    e.grid = 12 * e.column + 11 * w2;
    e.width = e.grid + 2 * e.margin;
    e.upper = e.row + 2 * e.margin;
    // Three rows and two gaps between them, inside the margins: 69 + 16 + 28 = 113. The button and
    // the slider fill two of the rows; the height is the same in both modes, so a mode switch
    // never has to resize the dialog.
    e.lower = 3 * e.row + 2 * w4 + 2 * e.margin;
    e.inner = e.lower - 2 * e.margin;
    e.gap = 10 * m.heightPerUnit;
    e.height = e.upper + e.gap + e.lower;
    // Rounded up to whole columns and taken as a signed 16-bit value.
    auto round = [&](int w) {
        // Adding the column width less one before the integer division rounds up: 41 gives 80 / 40
        // = 2 columns, or 80, while exactly 40 gives 79 / 40 = 1 column and stays 40. An empty
        // label stays 0.
        return static_cast<int>(static_cast<int16_t>((w - 1 + e.column) / e.column * e.column));
    };
    // The 0 in the maximum matters only when a rounded width has wrapped to a negative number. For
    // label widths of 28 and 56 the rounded values are 40 and 80, so the column is 80 + 16 + 4 =
    // 100.
    e.labelColumn = std::max({0, round(label120), round(label128)}) + 2 * w4 + 4;
    return e;
}

// The first four numbers are what the dialog built and the last four what is expected; swapped
// groups would still compile and pass or fail alike, but the failure text would mislead.
void expectRect(const char* what, int x, int y, int w, int h, int ex, int ey, int ew, int eh)
{
    // The trace names the rectangle in a failure, which would otherwise point only at the shared
    // lines below.
    SCOPED_TRACE(what);
    EXPECT_EQ(ex, x);
    EXPECT_EQ(ey, y);
    EXPECT_EQ(ew, w);
    EXPECT_EQ(eh, h);
}

// The tree at the first receive of a dialog opened on the record.
host::RequesterView openedTree(Record& record)
{
    // Cancel ends the dialog after a single receive. The snapshot is taken at that receive, before
    // Cancel has any effect, so it shows the dialog as opened.
    host::scriptStep(host::pressCancel());
    host::OperatorSession session(test::operatorModule(), record.data(), 1);
    session.settingsUi(0);
    const auto snapshots = host::receiveSnapshots();
    // There must be at least one receive, and exactly one open requester at the first of them,
    // before the indexing below is valid.
    if (snapshots.empty() || snapshots[0].size() != 1) {
        // The fatal assertions of GoogleTest need a function that returns void. This one returns a
        // tree, so it records a failure and hands back an empty one; callers check for panels or
        // elements before using them.
        ADD_FAILURE() << "the dialog never waited for a message";
        return {};
    }
    return snapshots[0][0];
}

// The numbers are written out instead of taken from expectedLayout, so a mistake shared by that
// helper and the dialog cannot hide here.
TEST_F(DialogTest, DefaultMetricsGiveTheHandComputedLayout)
{
    // Font 13, extra height 6, 2 px per unit, column 40, 7 px per character: "Mode" 28 px and
    // "Softness" 56 px both round to 80 at most; see the numbers below.
    Record record = test::makeRecord(1, 10);
    const host::RequesterView tree = openedTree(record);
    EXPECT_EQ(552, tree.width);
    EXPECT_EQ(184, tree.height);
    EXPECT_EQ(0x0010001Eu, tree.flags);
    EXPECT_EQ(host::catalogString("halcyone", 110), tree.title);
    ASSERT_EQ(2u, tree.panels.size());
    const host::PanelView& upper = tree.panels[0];
    const host::PanelView& lower = tree.panels[1];
    expectRect("upper", upper.x, upper.y, upper.width, upper.height, 0, 0, 552, 51);
    // The lower panel starts at 71, the upper height of 51 plus the gap of 20, and ends at 71 +
    // 113 = 184, the height of the dialog.
    expectRect("lower", lower.x, lower.y, lower.width, lower.height, 0, 71, 552, 113);
    ASSERT_EQ(1u, upper.elements.size());
    const host::ElementView& popup = upper.elements[0];
    // The popup starts after the margin and the label column, 14 + 100, and takes the rest of the
    // grid, 524 - 100 = 424.
    expectRect("popup", popup.x, popup.y, popup.width, popup.height, 114, 14, 424, 23);
    ASSERT_EQ(1u, lower.panels.size());
    const host::PanelView& inner = lower.panels[0];
    expectRect("inner", inner.x, inner.y, inner.width, inner.height, 14, 14, 524, 85);
    ASSERT_EQ(2u, inner.elements.size());
    const host::ElementView& button = inner.elements[0];
    const host::ElementView& slider = inner.elements[1];
    expectRect("button", button.x, button.y, button.width, button.height, 0, 0, 524, 23);
    // The slider's x is 100 and not 114 because it is relative to the inner panel, which already
    // starts at the margin. Its y is one row and a gap below the button, 23 + 8.
    expectRect("slider", slider.x, slider.y, slider.width, slider.height, 100, 31, 424, 23);
}

TEST_F(DialogTest, LayoutFollowsMetricsAndLabelWidths)
{
    struct Case {
        const char* name;
        host::ToolkitMetrics metrics;
        int label120, label128;  // label lengths in characters
    };
    host::ToolkitMetrics oneCharPixel;
    // At one pixel per character a label's length in characters is its width in pixels, so the
    // cases can hit the rounding limits exactly.
    oneCharPixel.charWidth = 1;
    host::ToolkitMetrics large{20, 9, 3, 5, 56, 1};
    // At the default metrics 20 pixels are added to the rounded width. The label columns are
    // therefore 100 for 41 and 79, 20 for two empty labels, 140 for 81, 60 for exactly 40, and 20
    // again for the width that wraps, since 32800 becomes -32736.
    const Case cases[] = {
        {"labels of 41 and 79 px round to 80", oneCharPixel, 41, 79},
        {"two empty labels", oneCharPixel, 0, 0},
        {"the mode label is the wider", oneCharPixel, 81, 3},
        {"a label of exactly one column", oneCharPixel, 40, 1},
        {"other metrics", large, 57, 112},
        // 32767 rounds to 32800, which as a signed 16-bit value is negative: the 0 wins.
        {"a rounded width beyond 16 bits", oneCharPixel, 32767, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::resetToolkit();
        host::setMetrics(c.metrics);
        // Only the length of these strings counts. String 120 labels the popup and 128 the slider,
        // and the wider of the two sets the column for both.
        host::setCatalogString(120, std::string(static_cast<size_t>(c.label120), 'm'));
        host::setCatalogString(128, std::string(static_cast<size_t>(c.label128), 's'));
        const Expected e = expectedLayout(c.metrics, c.label120 * c.metrics.charWidth,
                                          c.label128 * c.metrics.charWidth);
        Record record = test::makeRecord(1, 10);
        const host::RequesterView tree = openedTree(record);
        EXPECT_EQ(e.width, tree.width);
        EXPECT_EQ(e.height, tree.height);
        ASSERT_EQ(2u, tree.panels.size());
        const host::PanelView& upper = tree.panels[0];
        const host::PanelView& lower = tree.panels[1];
        expectRect("upper", upper.x, upper.y, upper.width, upper.height, 0, 0, e.width, e.upper);
        EXPECT_EQ(64u, upper.flags);
        expectRect("lower", lower.x, lower.y, lower.width, lower.height, 0, e.upper + e.gap,
                   e.width, e.lower);
        EXPECT_EQ(64u, lower.flags);
        ASSERT_EQ(1u, upper.elements.size());
        const host::ElementView& popup = upper.elements[0];
        expectRect("popup", popup.x, popup.y, popup.width, popup.height,
                   e.margin + e.labelColumn, e.margin, e.grid - e.labelColumn, e.row);
        ASSERT_EQ(1u, lower.panels.size());
        const host::PanelView& inner = lower.panels[0];
        expectRect("inner", inner.x, inner.y, inner.width, inner.height, e.margin, e.margin,
                   e.grid, e.inner);
        EXPECT_EQ(512u, inner.flags);
        ASSERT_EQ(2u, inner.elements.size());
        const host::ElementView& button = inner.elements[0];
        const host::ElementView& slider = inner.elements[1];
        // The button has no label beside it, so it spans the whole grid and ignores the label
        // column.
        expectRect("button", button.x, button.y, button.width, button.height, 0, 0, e.grid, e.row);
        expectRect("slider", slider.x, slider.y, slider.width, slider.height, e.labelColumn,
                   e.row + 4 * c.metrics.widthPerUnit, e.grid - e.labelColumn, e.row);
        // The popup and the slider share the label column: they start and end at the same x.
        EXPECT_EQ(popup.x, inner.x + slider.x);
        // The two elements sit in different panels, so their own x values cannot be compared
        // directly. Adding the inner panel's x brings the slider to the dialog's coordinates; the
        // upper and lower panels both start at 0.
        EXPECT_EQ(popup.x + popup.width, inner.x + slider.x + slider.width);
    }
}

TEST_F(DialogTest, OpenedInModeOneShowsPopupButtonAndSlider)
{
    Record record = test::makeRecord(1, 35);
    const host::RequesterView tree = openedTree(record);
    const host::ElementView* popup = tree.find(ElementKind::Popup);
    const host::ElementView* button = tree.find(ElementKind::TextButton);
    const host::ElementView* slider = tree.find(ElementKind::Slider);
    ASSERT_NE(nullptr, popup);
    ASSERT_NE(nullptr, button);
    ASSERT_NE(nullptr, slider);
    // The popup opens on the record's mode, and its choices carry the mode numbers 0 and 1 as
    // their values.
    EXPECT_EQ(1u, popup->value);
    EXPECT_EQ(host::catalogString("halcyone", 120), popup->text);
    ASSERT_EQ(2u, popup->choices.size());
    EXPECT_EQ(host::catalogString("halcyone", 122), popup->choices[0].text);
    EXPECT_EQ(0u, popup->choices[0].value);
    EXPECT_EQ(0x201u, popup->choices[0].flags);
    EXPECT_EQ(host::catalogString("halcyone", 124), popup->choices[1].text);
    EXPECT_EQ(1u, popup->choices[1].value);
    EXPECT_EQ(0x201u, popup->choices[1].flags);
    EXPECT_EQ(host::catalogString("halcyone", 126), button->text);
    EXPECT_EQ(host::catalogString("halcyone", 128), slider->text);
    EXPECT_EQ(0, slider->minimum);
    EXPECT_EQ(100, slider->maximum);
    EXPECT_EQ(35u, slider->value);
    EXPECT_EQ(0x120000u, slider->flags);
    EXPECT_EQ(u"%ld%%", slider->format);
    // The format prints the number and then a literal percent sign, so a softness of 35 is shown
    // as 35%.
    EXPECT_EQ("35%", slider->shownValue());
}

TEST_F(DialogTest, OpenedInModeZeroShowsOnlyThePopup)
{
    // The record has a softness of 35, but in this mode there is no element to show it.
    Record record = test::makeRecord(0, 35);
    const host::RequesterView tree = openedTree(record);
    const host::ElementView* popup = tree.find(ElementKind::Popup);
    ASSERT_NE(nullptr, popup);
    EXPECT_EQ(0u, popup->value);
    ASSERT_EQ(2u, tree.panels.size());
    // The inner panel is made in mode 0 as well, which is why its presence is asserted before its
    // elements are found to be empty.
    ASSERT_EQ(1u, tree.panels[1].panels.size());
    EXPECT_TRUE(tree.panels[1].panels[0].elements.empty()) << "the inner panel stays empty";
}

TEST_F(DialogTest, ModeSwitchRebuildsTheRowWithTheWorkingSoftness)
{
    Record record = test::makeRecord(1, 10);
    host::scriptStep(host::moveSlider(64));
    host::scriptStep(host::choosePopup(0));
    host::scriptStep(host::choosePopup(1));
    host::scriptStep(host::pressOk());
    runCommand4(record, 0);

    const auto snapshots = host::receiveSnapshots();
    // Four steps make four receives. Index 2 is the dialog after the slider and the switch to 0,
    // index 3 after the switch back to 1.
    ASSERT_EQ(4u, snapshots.size());
    // After the switch to 0: no button, no slider, and the inner area was painted over.
    const host::RequesterView& off = snapshots[2][0];
    EXPECT_EQ(nullptr, off.find(ElementKind::TextButton));
    EXPECT_EQ(nullptr, off.find(ElementKind::Slider));
    ASSERT_EQ(2u, off.panels.size());
    const host::PanelView& lower = off.panels[1];
    // Each rebuild paints the background of the lower panel once, and the view keeps the fills:
    // one after the first switch, two after the second.
    ASSERT_EQ(1u, lower.fills.size());
    const host::FillView& fill = lower.fills[0];
    // margin 14, grid width 524, inner height 85 at the default metrics
    EXPECT_EQ(14, fill.x0);
    EXPECT_EQ(14, fill.y0);
    // The corners of the fill are inclusive, hence the less one: x runs from 14 to 537 and y from
    // 14 to 98, exactly the area of the inner panel.
    EXPECT_EQ(14 + 524 - 1, fill.x1);
    EXPECT_EQ(14 + 85 - 1, fill.y1);
    EXPECT_EQ(2u, fill.pen);
    EXPECT_EQ(0u, fill.flags);
    ASSERT_EQ(1u, lower.panels.size());
    EXPECT_EQ(512u, lower.panels[0].flags);
    // Back to 1: the row is there again and the slider shows the value it last sent.
    const host::RequesterView& on = snapshots[3][0];
    const host::ElementView* slider = on.find(ElementKind::Slider);
    ASSERT_NE(nullptr, slider);
    EXPECT_NE(nullptr, on.find(ElementKind::TextButton));
    // The record still says 10 here. The 64 can only come from the working softness, which
    // outlived the slider that set it.
    EXPECT_EQ(64u, slider->value);
    EXPECT_EQ(2u, on.panels[1].fills.size());
    // A rebuild replaces the inner panel. A second panel here would mean that the old one was left
    // underneath the new.
    EXPECT_EQ(1u, on.panels[1].panels.size()) << "the old inner panel was removed";

    EXPECT_EQ(1u, test::wordAt(record, test::kModeAt));
    EXPECT_EQ(64u, test::wordAt(record, test::kSoftnessAt));
}

TEST_F(DialogTest, RebuiltRowKeepsTheRowHeightOfTheOpening)
{
    // The sizes are computed once when the dialog opens. A font that grows while the dialog
    // waits must not change the row that a mode switch builds again inside the panels sized
    // at the opening.
    const host::ToolkitMetrics opening;
    host::ToolkitMetrics grown = opening;
    grown.fontHeight = static_cast<int16_t>(opening.fontHeight + 17);
    // The hook runs when the dialog waits, so the larger font is in place before the first mode
    // switch. A row measured again would be 30 + 6 + 4 = 40 high instead of 23.
    host::onReceive([grown](const host::RequesterView&) { host::setMetrics(grown); });
    Record record = test::makeRecord(1, 10);
    host::scriptStep(host::choosePopup(0));
    host::scriptStep(host::choosePopup(1));
    host::scriptStep(host::pressOk());
    runCommand4(record, 0);

    // The label widths can be 0 because only the row height is read from the result, and that does
    // not depend on them.
    const Expected e = expectedLayout(opening, 0, 0);
    const auto snapshots = host::receiveSnapshots();
    ASSERT_EQ(3u, snapshots.size());
    // Snapshot 1 is left out: it shows mode 0, where there is neither button nor slider to
    // measure.
    for (size_t i : {size_t{0}, size_t{2}}) {
        SCOPED_TRACE(i == 0 ? "opened" : "rebuilt");
        const host::RequesterView& tree = snapshots[i][0];
        const host::ElementView* button = tree.find(ElementKind::TextButton);
        const host::ElementView* slider = tree.find(ElementKind::Slider);
        ASSERT_NE(nullptr, button);
        ASSERT_NE(nullptr, slider);
        EXPECT_EQ(e.row, button->height);
        EXPECT_EQ(e.row, slider->height);
        EXPECT_EQ(e.row + 4 * opening.widthPerUnit, slider->y);
    }
    EXPECT_EQ(1u, host::callCount("cgGetFontHeightMonitor")) << "the font is measured once";
}

TEST_F(DialogTest, SwitchToCrossfadeIsCommittedByOk)
{
    Record record = test::makeRecord(1, 10);
    host::scriptStep(host::choosePopup(0));
    host::scriptStep(host::pressOk());
    runCommand4(record, 0);
    EXPECT_EQ(0u, test::wordAt(record, test::kModeAt));
    // Softness is written in mode 0 too, so the value is kept for a later return to mode 1.
    EXPECT_EQ(10u, test::wordAt(record, test::kSoftnessAt));
}

TEST_F(DialogTest, IgnoredMessagesChangeNothing)
{
    struct Case {
        const char* name;
        host::ScriptStep step;
        std::vector<host::LogRecord> logs;
    };
    // A slider event in a message of the wrong size or class must not move the softness.
    auto sliderMessage = [](uint16_t msgClass, uint32_t size) -> host::ScriptStep {
        // The slider's id is not known until the dialog is open, so the step looks it up in the
        // tree it is given and builds the message then.
        return [msgClass, size](const host::RequesterView& r) -> std::optional<host::ScriptedMessage> {
            const host::ElementView* s = r.find(ElementKind::Slider);
            if (s == nullptr) {
                return std::nullopt;
            }
            // The message carries the value 77. If the dialog accepted it in spite of its size or
            // class, the softness would end as 77 instead of 10.
            return host::ScriptedMessage{msgClass, s->id, 77, size};
        };
    };
    // Messages of a wrong size or class are dropped without a word. One that is well formed but
    // names an unknown element is logged.
    const Case cases[] = {
        {"a 20-byte message", sliderMessage(CG_MSG_ELEMENT, 20), {}},
        {"a 0-byte message", sliderMessage(CG_MSG_ELEMENT, 0), {}},
        {"class 5", sliderMessage(5, 44), {}},
        {"class 0", sliderMessage(0, 44), {}},
        {"an unknown element", host::sendMessage({CG_MSG_ELEMENT, 999999, 77, 44}),
         {test::guiLog(269)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::resetToolkit();
        host::clearLogs();
        Record record = test::makeRecord(1, 10);
        host::scriptStep(c.step);
        host::scriptStep(host::pressOk());
        runCommand4(record, 0);
        EXPECT_EQ(10u, test::wordAt(record, test::kSoftnessAt));
        EXPECT_EQ(c.logs, host::logRecords());
        // One receive took the odd message and the next took OK, so the first did not close the
        // dialog.
        EXPECT_EQ(2u, host::receiveSnapshots().size()) << "the dialog kept waiting";
    }
}

TEST_F(DialogTest, ButtonEventOutsideModeOneIsLogged)
{
    // In mode 0 the button id is 0: an element event for id 0 is the button's, and logged.
    Record record = test::makeRecord(0, 10);
    host::scriptStep(host::sendMessage({CG_MSG_ELEMENT, 0, 0, 44}));
    host::scriptStep(host::pressOk());
    runCommand4(record, 0);
    // The log entry is 240 and not the 269 of an unknown element: id 0 was matched to the button,
    // and the mode then kept the chooser from opening.
    EXPECT_EQ(std::vector<host::LogRecord>{test::guiLog(240)}, host::logRecords());
    EXPECT_TRUE(host::chooserRequests().empty()) << "no chooser in mode 0";
}

TEST_F(DialogTest, FailedPopupQueryKeepsTheModeAndStillRebuilds)
{
    Record record = test::makeRecord(1, 10);
    // The popup's message does not settle the mode by itself; the dialog asks the element for its
    // value, and that query is what fails here.
    host::failCall("cgGetElementInfo");
    host::scriptStep(host::choosePopup(0));
    host::scriptStep(host::pressOk());
    runCommand4(record, 0);
    EXPECT_EQ(1u, test::wordAt(record, test::kModeAt));
    const auto snapshots = host::receiveSnapshots();
    ASSERT_EQ(2u, snapshots.size());
    const host::RequesterView& after = snapshots[1][0];
    // The rebuild follows the message, not a change of mode, so it runs even though the mode is
    // still 1.
    EXPECT_EQ(1u, after.panels[1].fills.size()) << "the rebuild ran";
    EXPECT_NE(nullptr, after.find(ElementKind::Slider)) << "rebuilt in the kept mode 1";
}

TEST_F(DialogTest, MessagesPostedFromAnotherThreadReachTheDialog)
{
    Record record = test::makeRecord(1, 10);
    std::thread poster;
    // No steps are scripted in this test. Both messages come from the other thread, and the grace
    // has to outlast its sleep of 20 ms.
    host::setScriptGrace(5000);
    host::onReceive([&poster](const host::RequesterView& r) {
        // The hook runs again at later receives. Without this check the messages would be sent
        // again, and assigning to a thread that is still joinable ends the program.
        if (poster.joinable()) {
            return;
        }
        const host::ElementView* slider = r.find(ElementKind::Slider);
        ASSERT_NE(nullptr, slider);
        auto* queue = const_cast<MsgQueue*>(r.queue);
        // The ids are copied so that the thread holds plain values and no reference to the view,
        // which belongs to the call of the hook.
        const uint32_t sliderId = slider->id, okId = r.okId;
        poster = std::thread([queue, sliderId, okId] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // The slider's message must be posted before OK, since OK commits the working value
            // and closes the dialog.
            host::postMessage(queue, {CG_MSG_ELEMENT, sliderId, 66, 44});
            host::postMessage(queue, {CG_MSG_ELEMENT, okId, 0, 44});
        });
    });
    runCommand4(record, 0);
    // The thread must be joined before it goes out of scope: destroying a joinable std::thread
    // terminates the program.
    poster.join();
    EXPECT_EQ(66u, test::wordAt(record, test::kSoftnessAt));
}

TEST_F(DialogTest, ModeChangeWithoutLowerPanelSkipsTheRebuild)
{
    Record record = test::makeRecord(1, 10);
    // The upper panel is the first one created, the lower the second and the inner the third, so
    // this fault hits the lower panel and leaves the popup usable.
    host::failCall("cgCreatePanel", 2);
    host::scriptStep(host::choosePopup(0));
    host::scriptStep(host::pressOk());
    runCommand4(record, 0);
    EXPECT_EQ(0u, test::wordAt(record, test::kModeAt)) << "the mode change itself still counts";
    EXPECT_EQ(2u, host::callCount("cgCreatePanel")) << "upper panel, then the failed lower one";
    // Without a lower panel there is nothing to paint and no inner panel to remove, so the rebuild
    // must stop before either call.
    EXPECT_EQ(0u, host::callCount("cgFillBackground"));
    EXPECT_EQ(0u, host::callCount("cgRemovePanel"));
}

// Every host call of the dialog that can fail, failing once, under the same script: move the
// slider to 55, choose a mask in the chooser, OK. The fixture checks that every handle was
// released and nothing misused the host.
TEST_F(DialogTest, EveryHostFailureIsSurvivedAndReleased)
{
    // An outcome says which of the two scripted changes reaches the record. The last two both
    // leave it untouched and differ in whether the failure is logged.
    enum Outcome { Full, SoftnessOnly, MaskOnly, NoChange, NotOpened, NoOpenLogged };
    struct Case {
        const char* service;
        int nth;
        Outcome outcome;
    };
    // A fault costs what depends on the failed call and no more. Without the inner panel, button
    // and slider are both gone and OK writes back the old values; when a step of the chooser
    // fails, the mask is lost but the softness still counts. The first row has no fault and shows
    // that the script itself makes both changes.
    const Case cases[] = {
        {"", 0, Full},
        {"resLoadStrings", 1, NotOpened},
        {"msgQCreate", 1, NotOpened},
        {"creqCreateRequest", 1, NoOpenLogged},
        {"cgCreatePanel", 1, Full},          // upper panel: no popup, the rest works
        {"cgCreatePanel", 2, NoChange},      // lower panel: no button, no slider
        {"cgCreatePanel", 3, NoChange},      // inner panel: no button, no slider
        {"cgAddPopup", 1, Full},
        {"cgAddTextButton", 1, SoftnessOnly},
        {"cgAddSlider", 1, MaskOnly},
        {"cgMsgQReceive2", 1, Full},         // a failed receive is waited over
        {"cgMsgQReceive2", 2, Full},
        {"txAllocRequest", 1, SoftnessOnly},
        {"resLoadStrings", 2, SoftnessOnly}, // the mask chooser's catalogue
        {"txRequest", 1, SoftnessOnly},
        {"txGetPrefs", 1, SoftnessOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (*c.service ? c.service : "no fault") << " #" << c.nth);
        host::resetToolkit();
        host::clearFaults();
        host::clearLogs();
        host::clearCalls();
        Record record = test::makeRecord(1, 10);
        const Record before = record;
        if (*c.service) {
            host::failCall(c.service, c.nth);
        }
        // Some faults leave the dialog without a slider or a button, so these two steps must cope
        // with an element that is not there and let the script get to OK.
        host::scriptStep(test::ifPresent(ElementKind::Slider, 55));
        host::scriptChooser(confirm(kOtherMask));
        host::scriptStep(test::ifPresent(ElementKind::TextButton, 0));
        host::scriptStep(host::pressOk());
        runCommand4(record, 0);

        const bool softness = c.outcome == Full || c.outcome == SoftnessOnly;
        const bool mask = c.outcome == Full || c.outcome == MaskOnly;
        EXPECT_EQ(softness ? 55u : 10u, test::wordAt(record, test::kSoftnessAt));
        EXPECT_EQ(mask ? kOtherMask : "/imagepool/alpha/sys/linear_h.png", test::pathAt(record, test::kMaskAt));
        if (c.outcome == NotOpened || c.outcome == NoOpenLogged) {
            EXPECT_EQ(before, record);
            // A dialog that did not open must not wait for a message, because no element exists
            // that could send the one to close it.
            EXPECT_EQ(0u, host::callCount("cgMsgQReceive2"));
        }
        const std::vector<host::LogRecord> logs =
            c.outcome == NoOpenLogged ? std::vector<host::LogRecord>{test::guiLog(285)}
                                      : std::vector<host::LogRecord>{};
        EXPECT_EQ(logs, host::logRecords());
        // Checking inside the loop ties a leaked handle to the case that leaked it, under the
        // trace set above.
        EXPECT_EQ(0u, host::liveHandles()) << "every handle released";
        EXPECT_EQ(0u, host::misuses().size());
    }
}

TEST_F(DialogTest, ReleasesInOrderOnEveryWayOut)
{
    struct Case {
        const char* name;
        const char* fault;  // a service failing once, or ""
        std::vector<std::string> order;
    };
    // The requester goes before the queue that its messages are sent to, and the catalogue goes
    // last. When there is no requester, nothing is deleted in its place.
    const Case cases[] = {
        {"closed by Cancel", "", {"creqDeleteRequest", "msgQDelete", "resFreeStrings"}},
        // The failure is logged first, then the queue and the catalogue go.
        {"requester not opened", "creqCreateRequest",
         {"loggerMessage", "msgQDelete", "resFreeStrings"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::resetToolkit();
        host::clearFaults();
        host::clearCalls();
        if (*c.fault) {
            host::failCall(c.fault);
        }
        Record record = test::makeRecord(1, 10);
        // The step is queued for both cases. Where the requester is not opened it is never used,
        // and the reset at the top of the loop keeps it from the next case.
        host::scriptStep(host::pressCancel());
        runCommand4(record, 0);
        std::vector<std::string> order;
        for (const host::CallRecord& call : host::calls()) {
            // The log call is collected with the releases, so the list also fixes its place among
            // them and not just that it happened.
            if (call.service == "creqDeleteRequest" || call.service == "msgQDelete" ||
                call.service == "resFreeStrings" || call.service == "loggerMessage") {
                order.push_back(call.service);
            }
        }
        EXPECT_EQ(c.order, order);
        EXPECT_EQ(1u, host::callCount("msgQCreate"));
    }
}

TEST_F(DialogTest, QueueIsCreatedWithFiftyMessagesOfFortyFourBytes)
{
    Record record = test::makeRecord(1, 10);
    host::scriptStep(host::pressCancel());
    runCommand4(record, 0);
    std::vector<std::string> arguments;
    for (const host::CallRecord& call : host::calls()) {
        if (call.service == "msgQCreate") {
            arguments.push_back(call.arguments);
        }
    }
    // Comparing the whole list also checks that the queue is created exactly once. The 44 is the
    // message size the dialog accepts; other tests send it 20 and 0 bytes and see them ignored.
    EXPECT_EQ(std::vector<std::string>{"50, 44, 0"}, arguments);
}

}  // namespace
