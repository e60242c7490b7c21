// The one open of a medium: a pool file is opened beneath the root with no link followed, by
// the kernel's resolution and by the component walk alike, so that a link planted after the
// path was checked is refused rather than followed; only regular files are opened (a FIFO does
// not hang the open); the chooser's preview line reads pool files the same way, and FFmpeg's log
// lines go to the host's log, never to the terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "media/describe.hpp"
#include "media/media_internal.hpp"
#include "media_files.hpp"
#include "orvanehost/control.hpp"
#include "orvanehost/pool.hpp"
#include "platform/read_file.hpp"

namespace orvane::test {
namespace {
namespace fs = std::filesystem;
namespace h = orvane::host;
namespace p = orvane::host::platform;

class MediaOpenTest : public MediaTest, public ::testing::WithParamInterface<p::BeneathMethod> {
protected:
    void SetUp() override
    {
        MediaTest::SetUp();
        p::setBeneathMethod(GetParam());
        root = folder / "pool";
        fs::create_directories(root / "imagepool" / "sub");
        fs::create_directories(folder / "elsewhere");
        const auto flat = [](uint8_t value) {
            return [value](AVFrame* f) { std::memset(f->data[0], value, static_cast<size_t>(f->linesize[0]) * 2); };
        };
        ASSERT_TRUE(writePng(root / "imagepool" / "sub" / "inside.png", 4, 2, AV_PIX_FMT_GRAY8, flat(10)));
        ASSERT_TRUE(writePng(folder / "elsewhere" / "inside.png", 4, 2, AV_PIX_FMT_GRAY8, flat(20)));
        std::string error;
        ASSERT_TRUE(h::setPoolRoot(root, &error)) << error;
    }
    void TearDown() override
    {
        p::setBeneathMethod(p::BeneathMethod::Automatic);
        MediaTest::TearDown();
    }
    // The grey of pixel (0, 0) of the still at poolPath, or -1 with the log in *why.
    int greyOf(const std::string& poolPath, std::string* why)
    {
        h::clearLogs();
        const TxPrefs prefs = h::makePrefs(poolPath).value();
        OpImage* image = txGetOpImage(&prefs, 3, 0);
        if (!image) {
            *why = logText();
            return -1;
        }
        const int grey = static_cast<int>(pixelAt(image, 0, 0));
        h::deleteImage(image);
        return grey;
    }
    TempFolder folder;
    fs::path root;
};

TEST_P(MediaOpenTest, ALinkPlantedAfterTheCheckIsRefusedNotFollowed)
{
    // The path is checked while every component is a real folder...
    std::string error;
    const auto located = h::media::locatePoolFile("/imagepool/sub/inside.png", &error);
    ASSERT_TRUE(located.has_value()) << error;
    // ...then the folder on the way is swapped for a link to a folder outside with a file of the
    // same name.
    fs::rename(root / "imagepool" / "sub", root / "imagepool" / "sub.old");
    fs::create_directory_symlink(folder / "elsewhere", root / "imagepool" / "sub");
    p::OpenFailure failure = p::OpenFailure::None;
    EXPECT_EQ(nullptr, p::openBeneath(located->root, located->relative, &failure, &error));
    EXPECT_EQ(p::OpenFailure::LeavesRoot, failure) << error;

    // The same for the last component.
    fs::remove(root / "imagepool" / "sub");
    fs::rename(root / "imagepool" / "sub.old", root / "imagepool" / "sub");
    fs::rename(root / "imagepool" / "sub" / "inside.png", root / "imagepool" / "sub" / "real.png");
    fs::create_symlink(folder / "elsewhere" / "inside.png", root / "imagepool" / "sub" / "inside.png");
    EXPECT_EQ(nullptr, p::openBeneath(located->root, located->relative, &failure, &error));
    EXPECT_EQ(p::OpenFailure::LeavesRoot, failure) << error;

    // A path that climbs or is absolute is never taken as it is.
    for (const char* relative : {"imagepool/../../elsewhere/inside.png", "/imagepool/sub/real.png"}) {
        SCOPED_TRACE(relative);
        EXPECT_EQ(nullptr, p::openBeneath(located->root, relative, &failure, &error));
        EXPECT_EQ(p::OpenFailure::LeavesRoot, failure) << error;
    }
    EXPECT_NE(nullptr, p::openBeneath(located->root, "imagepool/sub/real.png", &failure, &error)) << error;
}

TEST_P(MediaOpenTest, PoolPathsOpenTheFileTheyResolveToAndNothingElse)
{
    fs::create_symlink(root / "imagepool" / "sub" / "inside.png", root / "imagepool" / "absolute_in.png");
    fs::create_symlink("sub/inside.png", root / "imagepool" / "relative_in.png");
    fs::create_symlink(folder / "elsewhere" / "inside.png", root / "imagepool" / "out.png");
    fs::create_directory_symlink(folder / "elsewhere", root / "imagepool" / "out");
    ASSERT_EQ(0, ::mkfifo((root / "imagepool" / "fifo.png").c_str(), 0600));
    const bool haveDevice =
        ::mknod((root / "imagepool" / "null.png").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    fs::create_directories(root / "imagepool" / "folder.png");
    struct Case {
        const char* poolPath;
        int grey;           // -1: refused
        const char* cause;  // what the log says when refused
    };
    const Case cases[] = {
        {"/imagepool/sub/inside.png", 10, ""},
        {"/imagepool/absolute_in.png", 10, ""},
        {"/imagepool/relative_in.png", 10, ""},
        {"/imagepool/sub/../sub/inside.png", 10, ""},
        {"/imagepool/out.png", -1, "outside the pool root"},
        {"/imagepool/out/inside.png", -1, "outside the pool root"},
        {"/imagepool/../../elsewhere/inside.png", -1, "outside the pool root"},
        {"/imagepool/fifo.png", -1, "not a regular file"},
        {"/imagepool/null.png", -1, "not a regular file"},
        {"/imagepool/folder.png", -1, "a folder"},
        {"/imagepool/absent.png", -1, "no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.poolPath);
        if (!haveDevice && std::strcmp(c.poolPath, "/imagepool/null.png") == 0) {
            continue;  // making a device node needs privileges this run does not have
        }
        const uint64_t before = p::filesOpened();
        std::string why;
        EXPECT_EQ(c.grey, greyOf(c.poolPath, &why)) << why;
        if (c.grey < 0) {
            EXPECT_NE(std::string::npos, why.find(c.cause)) << why;
            EXPECT_NE(std::string::npos, why.find(c.poolPath)) << why;
        }
        EXPECT_EQ(c.grey < 0 ? 0u : 1u, p::filesOpened() - before) << "one file opened, once";
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, MediaOpenTest,
                         ::testing::Values(p::BeneathMethod::Automatic, p::BeneathMethod::Walk),
                         [](const auto& info) {
                             return info.param == p::BeneathMethod::Walk ? std::string("Walk")
                                                                         : std::string("Automatic");
                         });

using ChooserPreviewTest = MediaTest;

TEST_F(ChooserPreviewTest, PreviewReadsPoolFilesAloneAndLogsThroughTheHost)
{
    TempFolder folder;
    const fs::path root = folder / "pool";
    fs::create_directories(root / "animpool");
    fs::create_directories(folder / "elsewhere");
    ClipRecipe recipe;
    recipe.frames = 3;
    ASSERT_TRUE(writeClip(folder / "elsewhere" / "secret.mkv", recipe, [](AVFrame* f, int) {
        fillPlanar(f, [](int, int) { return uint8_t{90}; }, 128);
    }));
    ASSERT_TRUE(writeClip(root / "animpool" / "good.mkv", recipe, [](AVFrame* f, int) {
        fillPlanar(f, [](int, int) { return uint8_t{90}; }, 128);
    }));
    writeBytes(root / "animpool" / "list.mp4",
               "ffconcat version 1.0\nfile " + (folder / "elsewhere" / "secret.mkv").string() + "\n");
    fs::create_symlink(folder / "elsewhere" / "secret.mkv", root / "animpool" / "link.mkv");
    // An MP4 header without its index: FFmpeg's demuxer logs an error while it fails.
    writeBytes(root / "animpool" / "broken.mp4", std::string("\0\0\0\x18" "ftypisom\0\0\0\0isomiso2", 24));
    std::string error;
    ASSERT_TRUE(h::setPoolRoot(root, &error)) << error;

    struct Case {
        const char* poolPath;
        const char* starts;  // the line begins so
        const char* says;    // and says
    };
    const Case cases[] = {
        {"/animpool/good.mkv", "clip  64x36  yuv444p  ffv1", "0.12 s"},
        {"/animpool/list.mp4", "not a readable medium", "playlist"},
        {"/animpool/link.mkv", "cannot open", "outside the pool root"},
        {"/animpool/broken.mp4", "not a readable medium", "cannot open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.poolPath);
        h::clearLogs();
        ::testing::internal::CaptureStderr();
        const std::string line = h::media::describeMedium(c.poolPath, true);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(0u, line.find(c.starts)) << line;
        EXPECT_NE(std::string::npos, line.find(c.says)) << line;
        EXPECT_EQ("", printed) << "FFmpeg wrote onto the terminal";
    }
    // The broken file's complaint is in the host's log.
    EXPECT_TRUE(loggedAll({"FFmpeg: ", "moov atom not found"})) << logText();

    // TGA stills are previewed by decoding them (there is no demuxer to ask); a cut one says so
    // in the host's log, not on the terminal.
    fs::create_directories(root / "imagepool");
    std::string tga(18, '\0');
    tga[2] = 3;    // grey, uncompressed
    tga[12] = 5;   // 5 x 2 pixels of 8 bits
    tga[14] = 2;
    tga[16] = 8;
    writeBytes(root / "imagepool" / "still.tga", tga + std::string(10, '\x40'));
    writeBytes(root / "imagepool" / "cut.tga", tga + std::string(9, '\x40'));
    for (const auto& [poolPath, starts] : {std::pair{"/imagepool/still.tga", "still image  5x2  targa"},
                                           std::pair{"/imagepool/cut.tga", "not a readable medium"}}) {
        SCOPED_TRACE(poolPath);
        h::clearLogs();
        ::testing::internal::CaptureStderr();
        const std::string line = h::media::describeMedium(poolPath, false);
        EXPECT_EQ("", ::testing::internal::GetCapturedStderr()) << "FFmpeg wrote onto the terminal";
        EXPECT_EQ(0u, line.find(starts)) << line;
    }
    EXPECT_TRUE(loggedAll({"FFmpeg: ", "Not enough data"})) << logText();
}

}  // namespace
}  // namespace orvane::test
