// The pool's media by short name: the listings of `orvane masks` and `orvane anims`, how --mask
// and --anim resolve a name, a pool path or a file, and what an unknown one is told.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_support.hpp"
#include "orvanehost/pool.hpp"
#include "orvane/exit_codes.hpp"
#include "orvane/pool_media.hpp"
#include "support/host_fixture.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;
using cli::PoolKind;

TEST(PoolMediaTest, EditDistanceAndNearestNames)
{
    struct Case {
        const char* a;
        const char* b;
        size_t distance;
    };
    for (const Case& c : {Case{"", "", 0}, Case{"clock", "clock", 0}, Case{"", "box", 3}, Case{"clok", "clock", 1},
                          Case{"colck", "clock", 2}, Case{"kitten", "sitting", 3}, Case{"box", "circle", 6}}) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(c.distance, cli::editDistance(c.a, c.b));
        EXPECT_EQ(c.distance, cli::editDistance(c.b, c.a));
    }
    const std::vector<std::string> masks{"box", "circle", "clock", "clouds", "linear_h", "linear_h_rev", "linear_v"};
    EXPECT_EQ((std::vector<std::string>{"clock", "clouds"}), cli::nearestNames("clocks", masks));
    EXPECT_EQ((std::vector<std::string>{"clock"}), cli::nearestNames("CLOK", masks));
    // linear_h_rev is six edits away: too far to be a misspelling.
    EXPECT_EQ((std::vector<std::string>{"linear_h", "linear_v"}), cli::nearestNames("linear", masks));
    EXPECT_EQ(std::vector<std::string>{}, cli::nearestNames("zzz", masks));
    EXPECT_EQ((std::vector<std::string>{"linear_h"}), cli::nearestNames("linear", masks, 1));
}

// A small pool: two masks sharing the name "clock" in two folders, one "Box", a clip, and a
// file that is neither.
class PoolNamesTest : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        root_ = scratchFolder("pool-names");
        for (const char* file : {"imagepool/a/clock.png", "imagepool/b/clock.png", "imagepool/Box.tif",
                                 "imagepool/notes.txt", "animpool/set/swirl.mov"}) {
            fs::create_directories((root_ / file).parent_path());
            std::ofstream(root_ / file) << "x";
        }
        ASSERT_TRUE(host::setPoolRoot(root_));
    }

    fs::path root_;
};

TEST_F(PoolNamesTest, ShortNamesAreFileNamesUnlessShared)
{
    const std::vector<cli::PoolEntry> masks = cli::poolEntries(PoolKind::Masks);
    ASSERT_EQ(3u, masks.size());
    EXPECT_EQ("Box", masks[0].name);
    EXPECT_EQ("/imagepool/Box.tif", masks[0].poolPath);
    EXPECT_EQ("a/clock", masks[1].name);
    EXPECT_EQ("/imagepool/a/clock.png", masks[1].poolPath);
    EXPECT_EQ("b/clock", masks[2].name);
    const std::vector<cli::PoolEntry> anims = cli::poolEntries(PoolKind::Anims);
    ASSERT_EQ(1u, anims.size());
    EXPECT_EQ("swirl", anims[0].name);
}

TEST_F(PoolNamesTest, NamesPoolPathsAndFilesResolveInTheirOrder)
{
    const fs::path own = scratchFolder("own-files") / "swirl";  // a file named like a pool clip
    std::ofstream(own) << "mine";
    struct Case {
        std::string given;
        PoolKind kind;
        std::string resolved;
    };
    const std::vector<Case> cases{
        {"Box", PoolKind::Masks, "/imagepool/Box.tif"},
        {"box", PoolKind::Masks, "/imagepool/Box.tif"},  // one match whatever the case
        {"b/clock", PoolKind::Masks, "/imagepool/b/clock.png"},
        {"/imagepool/a/clock.png", PoolKind::Masks, "/imagepool/a/clock.png"},
        {"swirl", PoolKind::Anims, "/animpool/set/swirl.mov"},
        {own.string(), PoolKind::Anims, own.string()},  // an existing file comes before a name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(c.resolved, cli::resolvePoolMedium(c.given, c.kind, "--x"));
    }
}

TEST_F(PoolNamesTest, UnknownNamesAreRefusedWithTheNearestOnes)
{
    // As the messages spell it: in the system's own separators.
    const std::string root = fs::path(root_).make_preferred().string();
    struct Case {
        std::string given;
        PoolKind kind;
        std::string message;
    };
    const std::vector<Case> cases{
        // Shared by two masks: the name is neither's.
        {"clock", PoolKind::Masks, "--mask clock: expected a file, a pool path or the name of a mask in the pool " + root +
                                       ", found no such file, and no mask of that name; nearest: a/clock, b/clock (orvane masks lists them)"},
        {"swirll", PoolKind::Anims, "--anim swirll: expected a file, a pool path or the name of an animation in the pool " +
                                        root + ", found no such file, and no animation of that name; nearest: swirl (orvane anims lists them)"},
        // A mask is not an animation, and a file that is no medium has no name.
        {"Box", PoolKind::Anims, "no animation of that name (orvane anims lists them)"},
        {"notes", PoolKind::Masks, "no mask of that name (orvane masks lists them)"},
        // A pool path without its extension does not resolve; the path with it is suggested.
        {"/imagepool/a/clock", PoolKind::Masks, "--mask /imagepool/a/clock: expected a medium inside the pool " + root + ", found no file "},
        {"/imagepool/a/clock", PoolKind::Masks, "; nearest: /imagepool/a/clock.png, /imagepool/b/clock.png (orvane masks lists them)"},
        {"/imagepool/../../etc/passwd", PoolKind::Masks, "--mask /imagepool/../../etc/passwd: expected a medium inside the pool"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        try {
            cli::resolvePoolMedium(c.given, c.kind, c.kind == PoolKind::Masks ? "--mask" : "--anim");
            ADD_FAILURE() << "resolved";
        } catch (const cli::CliError& e) {
            EXPECT_EQ(cli::kExitInput, e.code());
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// The listings on a pool of the CLI's own renders: a clip with alpha (.mkv, FFV1 yuva444p), one
// without (.mp4, H.264 yuv420p), a grey 16 mask of the default pool and an RGBA frame.
TEST(CliPoolListingTest, ListsSizeTypeCodecAlphaAndLength)
{
    const fs::path dir = scratchFolder("listing");
    const fs::path pool = dir / "pool";
    fs::create_directories(pool / "animpool" / "clips");
    fs::create_directories(pool / "imagepool" / "m");
    for (const char* clip : {"alpha.mkv", "opaque.mp4"}) {
        const RunResult made = runOrvane({"render", "-q", "--format", "pal", "--duration", "3", "--anim", "none",
                                          "--sheet", "none", "--out", (pool / "animpool" / "clips" / clip).string()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    const RunResult frame = runOrvane({"render", "-q", "--format", "pal", "--duration", "1", "--anim", "none",
                                       "--sheet", "none", "--out", (dir / "frames/").string()});
    ASSERT_EQ(frame.exitCode, 0) << frame.err;
    fs::copy_file(dir / "frames" / "frame-000001.png", pool / "imagepool" / "m" / "frame.png");
    const fs::path builtPool = host::defaultPoolRoot().empty() ? fs::path(ORVANE_BINARY_DIR) / "pool" : host::defaultPoolRoot();
    fs::copy_file(builtPool / "imagepool/alpha/sys/clock.png", pool / "imagepool" / "m" / "clock.png");
    std::ofstream(pool / "imagepool" / "m" / "broken.png") << "not a picture";

    const RunResult masks = runOrvane({"masks", "--pool", pool.string()});
    ASSERT_EQ(masks.exitCode, 0) << masks.err;
    EXPECT_NE(masks.out.find("masks in the pool " + fs::path(pool).make_preferred().string()), std::string::npos) << masks.out;
    EXPECT_NE(masks.out.find("\nclock   1920x1080  grey 16  /imagepool/m/clock.png"), std::string::npos) << masks.out;
    EXPECT_NE(masks.out.find("\nframe   720x576    RGBA 8   /imagepool/m/frame.png"), std::string::npos) << masks.out;
    EXPECT_NE(masks.out.find("\nbroken  unreadable: "), std::string::npos) << masks.out;

    const RunResult anims = runOrvane({"anims", "--pool", pool.string()});
    ASSERT_EQ(anims.exitCode, 0) << anims.err;
    EXPECT_NE(anims.out.find("\nalpha   720x576    YUVA 8   ffv1        yes         3     0.12  /animpool/clips/alpha.mkv"),
              std::string::npos) << anims.out;
    EXPECT_NE(anims.out.find("\nopaque  720x576    YUV 8    h264        no          3     0.12  /animpool/clips/opaque.mp4"),
              std::string::npos) << anims.out;

    // A name from the listing renders; a clip without alpha is said to cover the frame.
    const RunResult warned = runOrvane({"render", "--pool", pool.string(), "--format", "pal", "--duration", "2", "--mode",
                                        "wipe", "--mask", "clock", "--anim", "opaque", "--out", "null"});
    ASSERT_EQ(warned.exitCode, 0) << warned.err;
    EXPECT_NE(warned.err.find("orvane: warning: animation opaque (yuv420p) has no alpha channel: it is screened over the whole frame"),
              std::string::npos) << warned.err;
    for (const std::vector<std::string>& quiet :
         {std::vector<std::string>{"--anim", "opaque", "-q"}, std::vector<std::string>{"--anim", "alpha"}}) {
        std::vector<std::string> args{"render", "--pool", pool.string(), "--format", "pal", "--duration", "2",
                                      "--mode", "crossfade", "--out", "null"};
        args.insert(args.end(), quiet.begin(), quiet.end());
        const RunResult run = runOrvane(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace orvane::test
