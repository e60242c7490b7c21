// The fault sweep: one full life cycle of the loaded module (open, every field of a short
// transition, close, in crossfade and in wipe with the animation; the settings dialog with its
// mask chooser; the animation chooser) is run once with the call record on, and every host call
// site it reaches — a phase, a service and the call's occurrence within that phase — is then
// failed once in a rerun of the same life cycle from a fresh host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <omp.h>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "gui/gui_fixture.hpp"
#include "halcyone/halcyone.hpp"
#include "orvane/operator_catalog.hpp"
#include "orvanehost/pool.hpp"
#include "orvanehost/toolkit.hpp"

namespace {

using namespace orvane;
using test::Record;

constexpr uint32_t kFields = 6;
constexpr const char* kOtherMask = "/imagepool/alpha/sys/circle.png";
constexpr const char* kOtherClip = "/animpool/anim/other.mp4";

// Services that cannot fail: those without a result, and those whose contract has no failure
// result (the default monitor, the layout metrics, a catalogue string, a chooser's status). The
// host uses up their armed fault and the call goes on, so the operator cannot see it: their
// sites are swept for release and misuse only.
const std::set<std::string> kCannotFail = {
    "opFreeImage", "txCloseAnim", "txFreeRequest", "txSetTypes", "txSetPrefs", "txSetTitleType",
    "txAddOptions", "txSetAppProdNum", "txGetStatus", "resGetString", "resFreeStrings",
    "msgQDelete", "creqDeleteRequest", "cgRemovePanel", "cgGetPanelRect", "cgFillBackground",
    "cgGetDefaultMonitor", "cgGetFontHeightMonitor", "cgGetAddHeight", "cgConvertWidth",
    "cgConvertHeight", "cgConvertGadgetWidth", "cgTextLength", "lstInitList", "lstAppendNode"};

// Services that can fail but whose failure the operator absorbs by design without a trace: a
// failed receive is waited over, and the next receive reads the same message.
const std::set<std::string> kAbsorbed = {"cgMsgQReceive2"};

struct Site {
    std::string phase;
    std::string service;
    int nth;
    bool operator<(const Site& o) const
    {
        return std::tie(phase, service, nth) < std::tie(o.phase, o.service, o.nth);
    }
};

// What one phase of a life cycle showed: the command's result, the log records it left, the
// fields it delivered, the record after it, the kinds of the dialog's elements at its first
// receive, and its host calls.
struct PhaseOutcome {
    std::string phase;
    int32_t result = 0;
    std::vector<host::LogRecord> logs;
    std::vector<test::DeliveredField> fields;
    Record record{};
    std::vector<host::ElementKind> elements;
    std::vector<host::CallRecord> calls;
    std::vector<std::string> misuses;
    size_t live = 0;  // live handles after the phase
};

bool sameFields(const std::vector<test::DeliveredField>& a, const std::vector<test::DeliveredField>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].width != b[i].width || a[i].height != b[i].height || a[i].pixels != b[i].pixels) {
            return false;
        }
    }
    return true;
}

// A fresh host as the operator fixture leaves it, with the media of the life cycle: two
// patterned inputs, a mask at another size than the frame, a half-transparent animation.
void freshHost()
{
    host::resetHost();
    host::clearMemoryPool();
    host::setLogSink(host::LogSink::Capture);
    host::setCallRecording(true);
    cli::registerOperatorCatalog();
    host::setFieldGeometry(48, 18, 938);
    test::setInputs([](int input, uint32_t position, int x, int y) {
        return test::pixel(uint8_t(16 + input * 150 + position * 3 + x), uint8_t(100 + y), 128, 255);
    });
    test::addDefaultMask(40, 30, [](int x, int y) { return uint16_t(x * 1500 + y * 40); });
    std::vector<OpImage*> frames;
    for (int k = 0; k < 3; ++k) {
        OpImage* frame = host::newImage(64, 36, OP_TYPE_PIXEL32);
        ASSERT_NE(nullptr, frame);
        frame->aspect = 1000;
        for (int y = 0; y < 36; ++y)
            for (int x = 0; x < 64; ++x)
                test::setPixelAt(frame, x, y, test::pixel(uint8_t(60 + 40 * k + x), 128, 128, 128));
        frames.push_back(frame);
    }
    host::addMemoryClip(halcyone::kDefaultAnimPath, std::move(frames));
}

// Runs the life cycle; when `fault` is given, its call fails once in its phase (armed right
// before the phase's command, cleared after it).
std::vector<PhaseOutcome> lifeCycle(const Site* fault)
{
    freshHost();
    std::vector<PhaseOutcome> outcomes;
    auto phase = [&](const std::string& name, Record& record, auto&& command) {
        host::clearCalls();
        host::clearLogs();
        if (fault != nullptr && fault->phase == name) {
            host::failCall(fault->service, fault->nth);
        }
        PhaseOutcome o;
        o.phase = name;
        {
            test::FieldCapture capture;
            o.result = command();
            o.fields = capture.fields();
        }
        host::clearFaults();
        o.logs = host::logRecords();
        o.record = record;
        const auto snapshots = host::receiveSnapshots();
        if (!snapshots.empty()) {
            for (const host::RequesterView& r : snapshots.front()) {
                for (const host::ElementView& e : r.allElements()) o.elements.push_back(e.kind);
            }
        }
        o.calls = host::calls();
        o.misuses = host::misuses();
        o.live = host::liveHandles();
        outcomes.push_back(std::move(o));
    };
    for (uint32_t mode : {0u, 1u}) {
        const std::string name = mode == 0 ? "crossfade" : "wipe";
        Record record = test::makeRecord(mode, 20);
        host::OperatorSession session(test::operatorModule(), record.data(), kFields);
        phase(name + " open", record, [&] { return session.open(); });
        for (uint32_t p = 0; p < kFields; ++p) {
            const uint32_t flags = p % 2 == 1 ? OP_FLAG_SECOND_FIELD : 0u;
            phase(name + " render " + std::to_string(p), record,
                  [&] { return session.render(p, flags); });
        }
        phase(name + " close", record, [&] { return session.close(); });
    }
    {
        // The dialog: the mask button opens the mask chooser (confirmed), then OK. Steps skip
        // elements a fault removed.
        Record record = test::makeRecord(1, 10);
        host::OperatorSession session(test::operatorModule(), record.data(), 1);
        host::resetToolkit();
        cli::registerOperatorCatalog();
        host::scriptStep(test::ifPresent(host::ElementKind::Slider, 55));
        host::scriptChooser({host::ChooserAnswer::Kind::Confirm, test::prefsFor(kOtherMask)});
        host::scriptStep(test::ifPresent(host::ElementKind::TextButton, 0));
        host::scriptStep(host::pressOk());
        phase("dialog", record, [&] { return session.settingsUi(0); });
    }
    {
        Record record = test::makeRecord(1, 10);
        host::OperatorSession session(test::operatorModule(), record.data(), 1);
        // Unused steps and answers of the dialog go, so this chooser gets its own answer.
        host::resetToolkit();
        cli::registerOperatorCatalog();
        host::scriptChooser({host::ChooserAnswer::Kind::Confirm, test::prefsFor(kOtherClip)});
        phase("animation chooser", record, [&] { return session.settingsUi(1); });
    }
    return outcomes;
}

std::string describe(const Site& s)
{
    return s.phase + ": " + s.service + " #" + std::to_string(s.nth);
}

class FaultSweepTest : public test::OperatorTest {};

// Checked for every site: the command's result is its documented success (0) or failure (-1);
// after the run every handle is released and the host saw no misuse (ASan catches a use after
// free); the phases before the fault's are unchanged; and a failing service that has a result
// is seen: the phase's result, its log records, its delivered fields or the record it leaves
// differ from the reference run, or the dialog shows other elements — unless the service cannot
// fail or its failure is absorbed by design (kCannotFail, kAbsorbed). The renders run on one
// thread: the host calls are all made on the command thread, the parallel rows only poll
// opChkAbort (not a site), and many threads under the sanitizers make the sweep slow.
TEST_F(FaultSweepTest, EveryHostCallSiteOfALifeCycleFailsCleanly)
{
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    struct Restore {
        int threads;
        ~Restore() { omp_set_num_threads(threads); }
    } restore{threads};
    const std::vector<PhaseOutcome> reference = lifeCycle(nullptr);
    ASSERT_EQ(0u, host::liveHandles()) << "the reference run leaves a handle";
    ASSERT_TRUE(host::misuses().empty());
    std::vector<Site> sites;
    std::set<std::string> phases;
    for (const PhaseOutcome& o : reference) {
        EXPECT_EQ(0, o.result) << o.phase;
        phases.insert(o.phase);
        std::map<std::string, int> seen;
        for (const host::CallRecord& call : o.calls) {
            sites.push_back({o.phase, call.service, ++seen[call.service]});
        }
    }
    ASSERT_FALSE(sites.empty());
    // Both choosers were reached.
    EXPECT_EQ(2u, std::count_if(sites.begin(), sites.end(), [](const Site& s) {
                  return s.service == "txRequest" && s.nth == 1;
              }));

    std::set<Site> swept;
    for (const Site& site : sites) {
        SCOPED_TRACE(describe(site));
        const std::vector<PhaseOutcome> run = lifeCycle(&site);
        ASSERT_EQ(reference.size(), run.size());
        bool seen = false;
        bool reached = false;
        for (size_t i = 0; i < run.size(); ++i) {
            const PhaseOutcome& got = run[i];
            const PhaseOutcome& want = reference[i];
            SCOPED_TRACE(got.phase);
            EXPECT_TRUE(got.result == 0 || got.result == -1) << "result " << got.result;
            EXPECT_TRUE(got.misuses.empty()) << got.misuses.front();
            // Whatever the fault, a close, the dialog and a chooser leave nothing held.
            if (want.live == 0) {
                EXPECT_EQ(0u, got.live) << "handles held after the phase";
            }
            if (got.phase == site.phase) {
                reached = true;
                // The site counts as swept when the run reached the armed call: its phase made
                // at least nth calls of the service.
                const auto made = std::count_if(got.calls.begin(), got.calls.end(),
                                                [&](const host::CallRecord& c) { return c.service == site.service; });
                if (made >= site.nth) swept.insert(site);
                seen = got.result != want.result || got.logs != want.logs ||
                       !sameFields(got.fields, want.fields) || got.record != want.record ||
                       got.elements != want.elements;
            } else if (!reached) {
                EXPECT_EQ(want.result, got.result);
                EXPECT_EQ(want.logs, got.logs);
            }
        }
        EXPECT_EQ(0u, host::liveHandles()) << "a handle is left after the life cycle";
        EXPECT_TRUE(host::misuses().empty());
        if (kCannotFail.count(site.service) == 0 && kAbsorbed.count(site.service) == 0) {
            EXPECT_TRUE(seen) << "the failure left no trace";
        }
        test::expectCleanHost();
    }
    for (const Site& site : sites) {
        EXPECT_EQ(1u, swept.count(site)) << "not swept: " << describe(site);
    }
    std::map<std::string, size_t> perPhase;
    for (const Site& site : swept) ++perPhase[site.phase];
    std::string counts;
    for (const auto& [phase, n] : perPhase) counts += " " + phase + ": " + std::to_string(n) + ";";
    std::printf("swept %zu host call sites in %zu phases (%s )\n", swept.size(), phases.size(),
                counts.c_str());
    RecordProperty("swept_sites", static_cast<int>(swept.size()));
}

}  // namespace
