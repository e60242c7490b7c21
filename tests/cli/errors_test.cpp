// Bad input to the CLI: a one-line message naming the file or value, a documented exit code,
// and nothing written.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <tuple>

#include "cli_support.hpp"
#include "support/operator_harness.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// Runs the CLI's render and info commands through runOrvane and judges them by exit code and
// output text. The render test first fills one scratch folder with a good clip and several damaged
// files, then walks a table that adds each case's arguments to a set of working defaults and looks
// for the expected message on stderr and an empty output folder. The info tests compare the
// printed text with a descriptor held in the test process, then try paths that cannot be used as a
// module.
void writeBytes(const fs::path& file, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Counts newline characters, so an unterminated message gives 0 and so does empty text. Expecting
// exactly 1 therefore demands one message that ends its line and has no break inside it.
size_t lines(const std::string& text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(CliErrorsTest, BadInputGetsOneLineMessageAndNothingWritten)
{
    const fs::path inputs = scratchFolder("errors-inputs");
    // A real two-frame clip, too short for a longer transition.
    const fs::path shortClip = inputs / "short.mkv";
    // Made by the CLI itself, so a failure here stops the test: the cases that pass this clip
    // would otherwise fail for the wrong reason.
    const RunResult made = runOrvane({"render", "-q", "--format", "pal", "--duration", "2", "--anim", "none",
                                      "--out", shortClip.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // The wrong length is what this file tests. The next one has the full 236 bytes, so it gets
    // past the length check and is refused for its zero magic.
    writeBytes(inputs / "small.bin", std::vector<uint8_t>(100, 0));
    writeBytes(inputs / "nomagic.bin", std::vector<uint8_t>(236, 0));
    writeBytes(inputs / "not-a-module.so", {'h', 'e', 'l', 'l', 'o'});
    // Records with the magic but a mode or softness the operator cannot render.
    for (const auto& [name, offset, value] : std::vector<std::tuple<std::string, size_t, uint32_t>>{
             {"mode7.bin", 4, 7}, {"soft200.bin", 8, 200}}) {
        // Starting from zeros leaves just one bad field in each record: soft200.bin keeps mode 0,
        // a valid crossfade, so the refusal must come from the softness.
        std::vector<uint8_t> record(236, 0);
        const uint32_t magic = OPE_SETTINGS_MAGIC;
        std::memcpy(record.data(), &magic, 4);
        // Copies four bytes with no bounds check, so an offset added to the list must be at most
        // 232 in this 236-byte record.
        std::memcpy(record.data() + offset, &value, 4);
        writeBytes(inputs / name, record);
    }
    // These files exist and can be read, so their cases reach the attempt to open or decode them
    // instead of stopping at "expected a readable file".
    writeBytes(inputs / "garbage.mov", std::vector<uint8_t>(4096, 0x5A));
    writeBytes(inputs / "garbage.png", std::vector<uint8_t>(64, 0x5A));
    const std::string in = inputs.string();

    struct Case {
        std::vector<std::string> args;
        // In this table 2 goes with a bad option value, 3 with the module, 4 with an input that
        // cannot be used and 5 with an output that cannot be written.
        int code;
        std::string message;  // a part the one-line message must hold
    };
    // Expected texts repeat a path just as the arguments give it. The /dev/null/t.mkv case relies
    // on /dev/null not being a folder, so creating a file under it fails whatever the user's
    // permissions.
    const std::vector<Case> cases{
        {{"--from", in + "/missing.mov"}, 4, in + "/missing.mov: expected a readable file"},
        {{"--to", in}, 4, in + ": expected a readable file or a pool path"},
        {{"--from", in + "/garbage.mov"}, 4, in + "/garbage.mov: expected a video clip, cannot open it"},
        {{"--to", in + "/garbage.png"}, 4, in + "/garbage.png: expected a still image, cannot decode it"},
        {{"--mask", in + "/garbage.png"}, 4, "mask " + in + "/garbage.png: expected an image the host can decode"},
        {{"--anim", in + "/garbage.mov"}, 4, "animation " + in + "/garbage.mov: expected a clip the host can open"},
        // The inputs open beside the checks of the mask and the animation: each failure still
        // names its own cause, the checks' before the inputs', --from's before --to's.
        {{"--mask", in + "/garbage.png", "--from", shortClip.string(), "--to", shortClip.string()}, 4,
         "mask " + in + "/garbage.png: expected an image the host can decode"},
        {{"--anim", in + "/garbage.mov", "--from", shortClip.string(), "--to", shortClip.string()}, 4,
         "animation " + in + "/garbage.mov: expected a clip the host can open"},
        {{"--mask", in + "/garbage.png", "--from", in + "/garbage.mov"}, 4,
         "mask " + in + "/garbage.png: expected an image the host can decode"},
        {{"--from", in + "/garbage.mov", "--to", in + "/garbage.png"}, 4, in + "/garbage.mov: expected a video clip, cannot open it"},
        {{"--from", shortClip.string(), "--duration", "5"}, 4, "expected at least 5 frames (the transition's 5 frames at pal, from a 25i bff clip), found 2"},
        {{"--settings", in + "/small.bin"}, 4, "small.bin: expected a 236-byte settings record, found 100 bytes"},
        {{"--settings", in + "/nomagic.bin"}, 4, "nomagic.bin: expected the settings magic 0x0133EEEF, found 0x00000000"},
        {{"--settings", in + "/none.bin"}, 4, "none.bin: expected a 236-byte settings file, found no such file"},
        {{"--settings", in + "/mode7.bin"}, 4, "settings record: expected mode 0 (crossfade) or 1 (wipe), found 7"},
        {{"--settings", in + "/soft200.bin"}, 4, "settings record: expected softness 0..100, found 200"},
        {{"--softness", "101"}, 2, "--softness 101: expected a whole number from 0 to 100"},
        {{"--softness", "-1"}, 2, "--softness -1: expected a whole number from 0 to 100"},
        {{"--softness", "ten"}, 2, "--softness ten: expected a whole number"},
        {{"--format", "ntsc"}, 2, "--format ntsc: expected pal, pal169, 1080i50, 1080i5994 or 2160i50"},
        {{"--field-order", "top"}, 2, "--field-order top: expected tff or bff"},
        {{"--mode", "dissolve"}, 2, "--mode dissolve: expected crossfade or wipe"},
        {{"--duration", "0"}, 2, "--duration 0: expected a number of frames"},
        {{"--duration", "2x"}, 2, "--duration 2x: expected a number of frames"},
        {{"--threads", "0"}, 2, "--threads 0: expected a whole number from 1"},
        {{"--out", "/dev/null/t.mkv"}, 5, "cannot write /dev/null/t.mkv"},
        {{"--out", in + "/t.avi"}, 2, "t.avi: expected a .mp4, .mov or .mkv file or a folder, found \".avi\""},
        {{"--mask", "/imagepool/../../../etc/passwd"}, 4, "/imagepool/../../../etc/passwd: expected a medium inside the pool"},
        {{"--anim", "/animpool/no/such.mp4"}, 4, "/animpool/no/such.mp4: expected a medium inside the pool"},
        {{"--pool", in + "/no-pool"}, 4, "--pool " + in + "/no-pool: expected an existing folder"},
        {{"--module", in + "/none.so"}, 3, in + "/none.so: no such file"},
        {{"--module", in + "/not-a-module.so"}, 3, in + "/not-a-module.so: not a loadable module"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        // Requested anew for each case, because the last check of the turn expects to find no
        // files in it.
        const fs::path out = scratchFolder("errors-out");
        std::vector<std::string> args{"render", "-q", "--format", "pal", "--duration", "1", "--anim", "none",
                                      "--out", (out / "t.mkv").string()};
        // The case's arguments must come after the defaults, since some repeat an option and count
        // on the later value winning. With "--duration 1" followed by "--duration 5", the message
        // has to speak of 5 frames against the 2 found in the short clip.
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = runOrvane(args);
        EXPECT_EQ(run.exitCode, c.code) << run.err;
        // A mismatch is recorded without ending the test, so one run reports on the whole table.
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(lines(run.err), 1u) << run.err;
        EXPECT_EQ(filesIn(out), std::vector<std::string>{});
    }
}

TEST(CliInfoTest, PrintsTheDescriptorOfTheModule)
{
    const RunResult run = runOrvane({"info", "--module", ORVANE_MODULE_PATH});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Work size and version are read from the descriptor, so those expectations follow the module
    // when they change; the settings size, tag count and tag numbers are fixed text here.
    const host::OperatorDescriptor& d = operatorModule().descriptor();
    // The literals are wrapped in std::string because a braced list in a range-for needs a single
    // element type, and the concatenations already have that one.
    for (const std::string& expected :
         {std::string("settings size  236 bytes"), "work size      " + std::to_string(d.workSize) + " bytes",
          std::string("tags           10 before the end tag"), std::string("version        ") + d.version,
          std::string("0x4F504513  OPE_WORKSIZE"), std::string("0x4F504509  OPE_SETTINGS"),
          std::string("u16 5, u16 103, u32 0, u32 1 = one animation frame per video frame")}) {
        SCOPED_TRACE(expected);
        // The runs of spaces in the expected texts count too, so a change to the column layout of
        // the output fails here.
        EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
    }
}

TEST(CliInfoTest, MissingOrWrongModuleIsNamedWithExitCode3)
{
    const fs::path dir = scratchFolder("info-bad");
    writeBytes(dir / "text.so", {'x'});
    // Each path fails for a different reason: nothing there, a one-byte file that cannot be
    // loaded, and a folder, which exists but is no file.
    for (const auto& [path, why] : std::vector<std::pair<std::string, std::string>>{
             {(dir / "absent.so").string(), "no such file"},
             {(dir / "text.so").string(), "not a loadable module"},
             {dir.string(), "not a regular file"}}) {
        SCOPED_TRACE(path);
        const RunResult run = runOrvane({"info", "--module", path});
        EXPECT_EQ(run.exitCode, 3);
        // Path and reason are searched for as one string, so the reason must directly follow the
        // path it belongs to.
        EXPECT_NE(run.err.find(path + ": " + why), std::string::npos) << run.err;
        EXPECT_EQ(lines(run.err), 1u) << run.err;
    }
}

}  // namespace
}  // namespace orvane::test
