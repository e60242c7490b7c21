// `orvane settings --save` and `--show`: settings files written from options, read back and
// described, and refused with a message naming the file, what was expected and what was found.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gui_fixture.hpp"
#include "support/test_platform.hpp"

namespace {

using namespace orvane;
namespace fs = std::filesystem;

// The path is fixed at build time by the ORVANE_CLI_PATH macro. SetUp checks that a file is there
// before a test runs it.
const fs::path kOrvane = ORVANE_CLI_PATH;

using CliRun = test::ProgramRun;  // standard output and standard error in output

// Runs orvane with the arguments, separated by single spaces (none holds a blank).
CliRun orvane(const std::string& arguments)
{
    // Without a match, find gives npos, which min cuts to the string's length, so the last word
    // needs no case of its own. For "a b", of length 3, the words end at 1 and 3, and start then
    // becomes 4 and stops the loop. Doubled or trailing spaces give end == start and add no word.
    std::vector<std::string> words;
    for (size_t start = 0; start <= arguments.size();) {
        const size_t end = std::min(arguments.find(' ', start), arguments.size());
        if (end > start) {
            words.push_back(arguments.substr(start, end - start));
        }
        start = end + 1;
    }
    return test::runProgram(kOrvane, words);
}

// Binary mode keeps line-end translation from changing the bytes. A file that cannot be opened
// gives an empty vector, which asRecord then reports as a size mismatch.
std::vector<char> bytesOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test a folder of its own under the system's temporary directory. The process id and
// test name in its name keep tests running at the same time apart.
class SettingsCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here returns from SetUp before dir_ is set, and the test body does not run.
        // TearDown still does, with an empty dir_.
        if (!fs::exists(kOrvane)) {
            GTEST_SKIP() << kOrvane << " is not built";
        }
        dir_ = fs::temp_directory_path() /
               ("orvane-settings-cli-" + std::to_string(test::processId()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        // With an error code, remove_all does not throw, so a folder that cannot be deleted does
        // not fail the test.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // The result is pasted into argument strings that orvane() splits at spaces, so the temporary
    // directory's path must not contain one.
    std::string path(const char* name) const { return (dir_ / name).string(); }
    // Names in the folder: a save leaves no temporary file behind.
    std::vector<std::string> folder() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) {
            names.push_back(e.path().filename().string());
        }
        // Directory iteration has no specified order. Sorting lets the tests compare with a
        // literal list, which must be in alphabetical order.
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir_;
};

// A wrong size is recorded as a failure without stopping the test. The copy takes the shorter of
// the two lengths, so a short file leaves the rest of the record zero.
test::Record asRecord(const std::vector<char>& bytes)
{
    test::Record r{};
    EXPECT_EQ(r.size(), bytes.size());
    std::memcpy(r.data(), bytes.data(), std::min(r.size(), bytes.size()));
    return r;
}

TEST_F(SettingsCliTest, SaveWritesTheRecordAndShowDescribesIt)
{
    const std::string file = path("a.bin");
    const CliRun save = orvane("settings --save " + file +
                            " --mode crossfade --softness 35 --mask /imagepool/alpha/sys/circle.png"
                            " --anim none");
    ASSERT_EQ(0, save.exitCode) << save.output;
    const test::Record r = asRecord(bytesOf(file));
    EXPECT_EQ(test::kMagic, test::wordAt(r, 0));
    EXPECT_EQ(0u, test::wordAt(r, test::kModeAt));
    EXPECT_EQ(35u, test::wordAt(r, test::kSoftnessAt));
    EXPECT_EQ("/imagepool/alpha/sys/circle.png", test::pathAt(r, test::kMaskAt));
    // The word none is stored as an ordinary pool path, which --show must recognise to add
    // "(none)" below.
    EXPECT_EQ("/animpool/orvane-cli/none.mov", test::pathAt(r, test::kAnimAt));
    EXPECT_EQ(std::vector<std::string>{"a.bin"}, folder());

    const CliRun show = orvane("settings --show " + file);
    ASSERT_EQ(0, show.exitCode) << show.output;
    for (const char* line : {"mode       0 (crossfade)", "softness   35%",
                             "mask       /imagepool/alpha/sys/circle.png",
                             "animation  /animpool/orvane-cli/none.mov (none)"}) {
        EXPECT_NE(std::string::npos, show.output.find(line)) << line << "\n" << show.output;
    }
}

TEST_F(SettingsCliTest, SaveStartsFromTheDefaultsOrAGivenFile)
{
    const std::string first = path("first.bin");
    ASSERT_EQ(0, orvane("settings --save " + first + " --softness 5").exitCode);
    const test::Record defaults = asRecord(bytesOf(first));
    EXPECT_EQ(1u, test::wordAt(defaults, test::kModeAt)) << "the operator's default mode";
    EXPECT_EQ(5u, test::wordAt(defaults, test::kSoftnessAt));
    EXPECT_EQ("/imagepool/alpha/sys/linear_h.png", test::pathAt(defaults, test::kMaskAt));
    EXPECT_EQ("/animpool/anim/halcyone/halcyone_4k_01-v.mp4", test::pathAt(defaults, test::kAnimAt));

    const std::string second = path("second.bin");
    ASSERT_EQ(0, orvane("settings --settings " + first + " --save " + second + " --mode crossfade").exitCode);
    // Copying the whole record and changing one word makes the comparison cover every byte,
    // including fields this test never names.
    test::Record expected = defaults;
    test::setWordAt(expected, test::kModeAt, 0);
    EXPECT_EQ(expected, asRecord(bytesOf(second))) << "only the mode changed";

    // Saving over an existing file replaces it whole.
    ASSERT_EQ(0, orvane("settings --settings " + second + " --save " + first + " --softness 100").exitCode);
    // The expected record still has mode 0 from the step before, so this also shows that the mode
    // came through from second.bin. 100 is the highest softness accepted; 101 is refused in the
    // next test.
    test::setWordAt(expected, test::kSoftnessAt, 100);
    EXPECT_EQ(expected, asRecord(bytesOf(first)));
    EXPECT_EQ((std::vector<std::string>{"first.bin", "second.bin"}), folder());
}

TEST_F(SettingsCliTest, BadFilesAndValuesAreRefusedWithAClearMessage)
{
    const std::string shortFile = path("short.bin");
    std::ofstream(shortFile, std::ios::binary) << std::string(100, '\0');
    const std::string wrongMagic = path("magic.bin");
    {
        // The record is full-sized and valid except for its first word, so only the magic can be
        // the reason for refusal.
        test::Record r = test::makeRecord(1, 10);
        test::setWordAt(r, 0, 0x12345678u);
        std::ofstream(wrongMagic, std::ios::binary)
            .write(reinterpret_cast<const char*>(r.data()), static_cast<std::streamsize>(r.size()));
    }
    const std::string longFile = path("long.bin");
    // One byte more than the 236 of a record, so the length must match exactly and extra bytes are
    // not ignored.
    std::ofstream(longFile, std::ios::binary) << std::string(237, '\0');
    const std::string out = path("out.bin");
    // 11 + 60 + 4 = 75 bytes, the number the message must report against the limit of 63.
    const std::string tooLong = "/imagepool/" + std::string(60, 'x') + ".png";

    struct Case {
        std::string arguments;
        int exitCode;
        std::vector<std::string> message;  // every piece must appear
    };
    // Exit code 4 goes with files or masks that are missing or unusable, and 2 with option values
    // out of range or a missing option. The mask without a leading slash gets 4, as it is looked
    // up both as a file and as a mask name.
    const Case cases[] = {
        {"settings --show " + shortFile, 4,
         {shortFile, "expected a 236-byte settings record", "found 100 bytes"}},
        {"settings --show " + longFile, 4, {longFile, "found 237 bytes"}},
        {"settings --show " + wrongMagic, 4,
         {wrongMagic, "expected the settings magic 0x0133EEEF", "found 0x12345678"}},
        {"settings --show " + path("missing.bin"), 4, {path("missing.bin"), "no such file"}},
        {"settings --settings " + wrongMagic + " --save " + out + " --softness 3", 4,
         {wrongMagic, "found 0x12345678"}},
        {"settings --save " + out + " --softness 101", 2, {"--softness 101", "expected 0 to 100"}},
        {"settings --save " + out + " --softness -1", 2, {"--softness -1", "expected 0 to 100"}},
        {"settings --save " + out + " --mode fade", 2, {"--mode fade", "expected crossfade or wipe"}},
        {"settings --save " + out + " --mask imagepool/x.png", 4, {"--mask imagepool/x.png", "no such file", "no mask of that name"}},
        {"settings --save " + out + " --mask " + tooLong, 2, {"--mask", "at most 63 bytes", "found 75"}},
        {"settings --mode wipe", 2, {"need --save FILE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliRun r = orvane(c.arguments);
        EXPECT_EQ(c.exitCode, r.exitCode) << r.output;
        for (const std::string& piece : c.message) {
            EXPECT_NE(std::string::npos, r.output.find(piece)) << piece << "\n" << r.output;
        }
        EXPECT_FALSE(fs::exists(out)) << "nothing is written on a refusal";
    }
    // Only the three inputs may remain, which also catches a temporary file left under another
    // name by a refused save.
    EXPECT_EQ((std::vector<std::string>{"long.bin", "magic.bin", "short.bin"}), folder());
}

}  // namespace
