// What a render leaves, by name: the contact sheet named after the output, none with --sheet
// none, one for --out null only when asked, names of any case, and a missing folder refused
// unless --mkdir asks for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_support.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

TEST(CliOutputNamesTest, TheSheetFollowsTheOutputAndMissingFoldersAreMadeOnlyWhenAsked)
{
    struct Case {
        std::string name;
        std::vector<std::string> args;  // after render's own; relative names are in the case's folder
        int exitCode;
        std::vector<std::string> files;  // what the case's folder holds afterwards ("f/x": inside f)
    };
    const std::vector<Case> cases{
        {"a file and its sheet", {"--out", "t.mkv"}, 0, {"t.mkv", "t.sheet.png"}},
        {"no sheet", {"--out", "t.mkv", "--sheet", "none"}, 0, {"t.mkv"}},
        {"null with a sheet asked for", {"--out", "null", "--sheet", "s.png"}, 0, {"s.png"}},
        {"null alone", {"--out", "null"}, 0, {}},
        {"names of any case", {"--format", "PAL", "--mode", "Wipe", "--field-order", "TFF", "--out", "CUT.MKV"}, 0,
         {"CUT.MKV", "CUT.sheet.png"}},
        {"a folder of frames without a sheet", {"--out", "f/", "--sheet", "none"}, 0, {"f", "f/frame-000001.png"}},
        {"a folder of frames and its sheet", {"--out", "f/"}, 0, {"f", "f/frame-000001.png", "f/sheet.png"}},
        {"a missing folder", {"--out", "new/t.mkv"}, 5, {}},
        {"a missing folder for the sheet", {"--out", "t.mkv", "--sheet", "new/s.png"}, 5, {}},
        {"a missing folder made", {"--out", "new/deeper/t.mkv", "--mkdir"}, 0,
         {"new", "new/deeper", "new/deeper/t.mkv", "new/deeper/t.sheet.png"}},
        {"a sheet that is not a PNG", {"--out", "t.mkv", "--sheet", "s.jpg"}, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = scratchFolder("names");
        std::vector<std::string> args{"render", "-q", "--format", "pal", "--duration", "1", "--anim", "none"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = runOrvane(args, dir);
        EXPECT_EQ(c.exitCode, run.exitCode) << run.err;
        std::vector<std::string> files;
        for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
            files.push_back(fs::relative(it->path(), dir).generic_string());
        }
        std::sort(files.begin(), files.end());
        EXPECT_EQ(c.files, files);
        for (const std::string& file : files) {
            if (file.size() > 4 && file.compare(file.size() - 4, 4, ".png") == 0) {
                EXPECT_EQ("png", decodeVideo(dir / file, false).codec) << file;
            }
        }
    }
}

}  // namespace
}  // namespace orvane::test
