// `orvane settings` end to end in a terminal (tmux): the real CLI loads the module, the
// dialog is drawn by the terminal front end, keys go in, and the saved settings file is
// checked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gui_fixture.hpp"

namespace {

using namespace orvane;
namespace fs = std::filesystem;

const fs::path kOrvane = fs::path(ORVANE_BINARY_DIR) / "tools" / "orvane" / "orvane";

// The CLI running in a terminal of a given size inside a private tmux server, whose screen
// (what a user sees, after the terminal library's partial updates) can be read back.
class Terminal {
public:
    Terminal(const std::vector<std::string>& arguments, int cols, int rows)
        : socket_("orvane-gui-test-" + std::to_string(getpid()) + "-" + std::to_string(++serial()))
    {
        std::string command = "TERM=xterm " + kOrvane.string();
        for (const std::string& a : arguments) {
            command += " '" + a + "'";
        }
        // Keep the pane after the CLI ends so its last words and exit status can be read.
        command += "; echo \"EXIT=\\$?\"; sleep 600";
        started_ = run("tmux -L " + socket_ + " -f /dev/null new-session -d -s t -x " +
                       std::to_string(cols) + " -y " + std::to_string(rows) + " \"" + command +
                       "\"") == 0;
    }
    ~Terminal()
    {
        run("tmux -L " + socket_ + " kill-server >/dev/null 2>&1");
    }
    bool started() const { return started_; }

    // Polls the screen until it shows text; false after the time limit.
    bool waitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (screen().find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Sends keys in tmux's names ("Tab", "Enter", "Escape", "C-c", "Down") or literal text.
    void send(const std::string& key)
    {
        run("tmux -L " + socket_ + " send-keys -t t " + key);
        // Let the escape-sequence timer of the terminal library expire between keys.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }

    // Waits for the CLI to end; its exit status, or -1 after the time limit.
    int finish(std::chrono::seconds limit = std::chrono::seconds(60))
    {
        if (!waitFor("EXIT=", limit)) {
            return -1;
        }
        const std::string s = screen();
        return std::atoi(s.c_str() + s.find("EXIT=") + 5);
    }

    std::string screen()
    {
        std::string out;
        FILE* pipe = popen(("tmux -L " + socket_ + " capture-pane -p -J -t t 2>/dev/null").c_str(), "r");
        if (pipe == nullptr) {
            return out;
        }
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            out.append(buffer, n);
        }
        pclose(pipe);
        return out;
    }

private:
    static int& serial()
    {
        static int n = 0;
        return n;
    }
    static int run(const std::string& command) { return std::system(command.c_str()); }

    std::string socket_;
    bool started_ = false;
};

class TerminalSettingsTest : public test::GuiTest {
protected:
    void SetUp() override
    {
        if (!fs::exists(kOrvane)) {
            GTEST_SKIP() << kOrvane << " is not built";
        }
        test::GuiTest::SetUp();
        file_ = fs::temp_directory_path() /
                ("orvane-settings-" + std::to_string(getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin");
        write(test::makeRecord(1, 20));
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove(file_, ec);
        if (!IsSkipped()) {
            test::GuiTest::TearDown();
        }
    }

    void write(const test::Record& record)
    {
        std::ofstream out(file_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
    }
    test::Record read() const
    {
        std::ifstream in(file_, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        test::Record record{};
        EXPECT_EQ(record.size(), bytes.size());
        std::memcpy(record.data(), bytes.data(), std::min(bytes.size(), record.size()));
        return record;
    }

    fs::path file_;
};

constexpr const char* kTab = "Tab";
constexpr const char* kEnter = "Enter";
constexpr const char* kEscape = "Escape";
constexpr const char* kCtrlC = "C-c";

TEST_F(TerminalSettingsTest, KeysMoveTheSliderAndOkSavesTheFile)
{
    Terminal t({"settings", "--settings", file_.string()}, 100, 30);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.waitFor("Cancel ]")) << t.screen();
    t.send(kTab);     // popup -> mask button
    t.send(kTab);     // -> slider
    t.send("5");
    t.send("5");
    ASSERT_TRUE(t.waitFor("55%")) << "the slider shows what was typed";
    t.send(kTab);     // -> OK
    t.send(kEnter);
    EXPECT_EQ(0, t.finish()) << t.screen();
    const test::Record saved = read();
    EXPECT_EQ(test::kMagic, test::wordAt(saved, 0));
    EXPECT_EQ(1u, test::wordAt(saved, test::kModeAt));
    EXPECT_EQ(55u, test::wordAt(saved, test::kSoftnessAt));
}

TEST_F(TerminalSettingsTest, PopupSwitchesToCrossfadeAndHidesTheRow)
{
    Terminal t({"settings", "--settings", file_.string()}, 100, 30);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.waitFor("Cancel ]")) << t.screen();
    t.send(kEnter);   // the popup cycles to the next choice
    ASSERT_TRUE(t.waitFor("Crossfade")) << t.screen();
    t.send(kTab);     // no button or slider now: straight to OK
    t.send(kEnter);
    EXPECT_EQ(0, t.finish()) << t.screen();
    EXPECT_EQ(0u, test::wordAt(read(), test::kModeAt));
    EXPECT_EQ(20u, test::wordAt(read(), test::kSoftnessAt));
}

TEST_F(TerminalSettingsTest, EscapeAndInterruptLeaveTheFileAsItWas)
{
    struct Case {
        const char* name;
        const char* key;
        int exitCode;
    };
    const Case cases[] = {{"Escape", kEscape, 0}, {"Ctrl-C", kCtrlC, 130}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::Record before = read();
        Terminal t({"settings", "--settings", file_.string()}, 100, 30);
        ASSERT_TRUE(t.started());
        ASSERT_TRUE(t.waitFor("Cancel ]")) << t.screen();
        t.send(kTab);
        t.send(kTab);
        t.send("9");  // the slider moves, but nothing is confirmed
        t.send(c.key);
        EXPECT_EQ(c.exitCode, t.finish()) << t.screen();
        EXPECT_EQ(before, read());
    }
}

TEST_F(TerminalSettingsTest, TooSmallTerminalIsRefusedWithAMessage)
{
    const test::Record before = read();
    Terminal t({"settings", "--settings", file_.string()}, 40, 10);
    ASSERT_TRUE(t.started());
    EXPECT_NE(0, t.finish());
    EXPECT_NE(std::string::npos, t.screen().find("the terminal is 40x10")) << t.screen();
    EXPECT_NE(std::string::npos, t.screen().find("left as it was")) << t.screen();
    EXPECT_EQ(before, read());
}

TEST_F(TerminalSettingsTest, MaskChooserPicksAnotherPoolImage)
{
    Terminal t({"settings", "--settings", file_.string()}, 100, 30);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.waitFor("Cancel ]")) << t.screen();
    t.send(kTab);     // mask button
    t.send(kEnter);
    ASSERT_TRUE(t.waitFor("linear_h.png")) << t.screen();
    t.send("Down");  // the image after the current one
    t.send(kEnter);
    ASSERT_TRUE(t.waitFor("Cancel ]")) << t.screen();
    t.send(kTab);
    t.send(kTab);     // slider, then OK
    t.send(kEnter);
    EXPECT_EQ(0, t.finish()) << t.screen();
    const std::string mask = test::pathAt(read(), test::kMaskAt);
    EXPECT_NE("/imagepool/alpha/sys/linear_h.png", mask);
    EXPECT_EQ(0u, mask.rfind("/imagepool/", 0)) << mask;
}

TEST_F(TerminalSettingsTest, AnimationChooserRewritesOnlyTheAnimation)
{
    write(test::makeRecord(1, 20, "/imagepool/alpha/sys/linear_h.png", "/animpool/orvane-cli/none.mov"));
    const test::Record before = read();
    {
        Terminal t({"choose-anim", "--settings", file_.string()}, 100, 30);
        ASSERT_TRUE(t.started());
        ASSERT_TRUE(t.waitFor("halcyone_4k_01-v.mp4")) << t.screen();
        t.send(kEscape);
        EXPECT_EQ(0, t.finish()) << t.screen();
        EXPECT_EQ(before, read()) << "cancelled: the file is left alone";
    }
    Terminal t({"choose-anim", "--settings", file_.string()}, 100, 30);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.waitFor("halcyone_4k_01-v.mp4")) << t.screen();
    t.send(kEnter);
    EXPECT_EQ(0, t.finish()) << t.screen();
    const test::Record after = read();
    EXPECT_EQ("/animpool/anim/halcyone/halcyone_4k_01-v.mp4", test::pathAt(after, test::kAnimAt));
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + test::kAnimAt, after.begin()));
}

}  // namespace
