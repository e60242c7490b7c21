// A pool file that FFmpeg would read as a playlist or a reference (ffconcat, HLS) cannot make the
// host read a file outside the pool: not through an entry naming it by an absolute path, by a
// relative path that climbs out, or through a symbolic link that leads out. Every media service
// refuses such a file, logs why, and no picture of the outside file ever comes back.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "orvanehost/control.hpp"
#include "orvanehost/pool.hpp"
#include "host/txlib.h"
#include "media_files.hpp"

namespace orvane::test {
namespace {
namespace fs = std::filesystem;
namespace h = orvane::host;

// The luma of every picture of the outside clip; no picture of the pool has it.
constexpr uint8_t kOutsideLuma = 200;

class PlaylistContainmentTest : public MediaTest {
protected:
    void SetUp() override
    {
        MediaTest::SetUp();
        root = folder / "pool";
        fs::create_directories(root / "animpool" / "lists");
        fs::create_directories(folder / "elsewhere");
        outside = folder / "elsewhere" / "secret.ts";
        ClipRecipe recipe;
        recipe.container = "mpegts";
        recipe.codec = AV_CODEC_ID_MPEG2VIDEO;
        recipe.pixelFormat = AV_PIX_FMT_YUV420P;
        recipe.width = 64;
        recipe.height = 48;
        recipe.frames = 6;
        ASSERT_TRUE(writeClip(outside, recipe, [](AVFrame* f, int) {
            fillPlanar(f, [](int, int) { return kOutsideLuma; }, 128);
        }));
        std::string error;
        ASSERT_TRUE(h::setPoolRoot(root, &error)) << error;
    }

    // Whether the image is a picture of the outside clip (its flat luma, within coding error).
    static bool looksOutside(const OpImage* image)
    {
        const HostPixel p = hostPixel(image, image->width / 2, image->height / 2);
        return p.y > kOutsideLuma - 8 && p.y < kOutsideLuma + 8;
    }

    TempFolder folder;
    fs::path root;
    fs::path outside;
};

#ifndef _WIN32
// The files opened in some folders, as the kernel saw them (inotify), whoever opened them:
// evidence that does not depend on the host's own bookkeeping.
class OpenWatch {
public:
    explicit OpenWatch(std::initializer_list<fs::path> folders) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        for (const fs::path& folder : folders) {
            const int watch = inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
            if (watch >= 0) {
                folders_[watch] = folder;
            }
        }
    }
    ~OpenWatch() { ::close(fd_); }
    bool ready() const { return fd_ >= 0 && !folders_.empty(); }
    // The files opened since the last call (folder / name, once per open); folders are left out.
    std::vector<fs::path> opened()
    {
        std::vector<fs::path> files;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && !(event->mask & IN_ISDIR)) {
                    files.push_back(folders_[event->wd] / event->name);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return files;
    }

private:
    int fd_;
    std::map<int, fs::path> folders_;
};
constexpr bool kWatchSeesOpens = true;
#else
// Windows has no record of the files opened in a folder (its change notifications leave opens
// out): the watch sees nothing there, and the cases check the refusals alone.
class OpenWatch {
public:
    explicit OpenWatch(std::initializer_list<fs::path>) {}
    bool ready() const { return true; }
    std::vector<fs::path> opened() { return {}; }
};
constexpr bool kWatchSeesOpens = false;
#endif

std::string hlsNaming(const std::string& segment)
{
    return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + segment +
           "\n#EXT-X-ENDLIST\n";
}

TEST_F(PlaylistContainmentTest, PlaylistEntriesCannotReachAFileOutsideThePool)
{
    const fs::path lists = root / "animpool" / "lists";
    // A symbolic link inside the pool that leads to the outside clip. Windows may not let the
    // process make one (it takes a privilege or developer mode; Wine makes none): the cases
    // through the link are left out then.
#ifdef _WIN32
    std::error_code linkError;
    fs::create_symlink(outside, lists / "link.ts", linkError);
    const bool haveLink = !linkError && fs::is_symlink(lists / "link.ts");
#else
    fs::create_symlink(outside, lists / "link.ts");
    const bool haveLink = true;
#endif
    // How far the lists folder is below the temporary folder that holds the outside clip.
    const std::string climb = "../../../elsewhere/secret.ts";
    ASSERT_TRUE(fs::exists(lists / climb));

    struct Case {
        const char* name;
        const char* poolPath;               // the file the operator is pointed at
        std::string ffconcat;               // its contents (an ffconcat list)
        const char* playlist = nullptr;     // an HLS playlist beside it, if any
        std::string hls;                    // and its contents
        bool throughLink = false;           // needs the link
    };
    const Case cases[] = {
        {"HLS entry naming the file by its absolute path", "/animpool/lists/abs.mp4",
         "ffconcat version 1.0\nfile abs.m3u8\n", "abs.m3u8", hlsNaming(outside.string())},
        {"HLS entry climbing out with ..", "/animpool/lists/up.mp4",
         "ffconcat version 1.0\nfile up.m3u8\n", "up.m3u8", hlsNaming(climb)},
        {"HLS entry through a link leading out", "/animpool/lists/hlslink.mp4",
         "ffconcat version 1.0\nfile hlslink.m3u8\n", "hlslink.m3u8", hlsNaming("link.ts"), true},
        {"ffconcat entry through a link leading out", "/animpool/lists/link.mp4",
         "ffconcat version 1.0\nfile link.ts\n", nullptr, "", true},
    };
    OpenWatch watch({lists, outside.parent_path()});
    ASSERT_TRUE(watch.ready());
    // The files the watch reports: on Windows nothing, so nothing is compared there.
    const auto opened = [&watch](const std::vector<fs::path>& expected) {
        return kWatchSeesOpens ? watch.opened() : expected;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.throughLink && !haveLink) {
            continue;
        }
        const fs::path file = root / fs::path(c.poolPath).relative_path();
        writeBytes(file, c.ffconcat);
        if (c.playlist) {
            writeBytes(lists / c.playlist, c.hls);
        }
        watch.opened();  // what writing the files opened
        // Each open below opens the file it was given, once (identical events in a row are
        // merged by the kernel, so they are read after each open), and no other file.
        const std::vector<fs::path> justTheFile(1, file);
        const TxPrefs prefs = h::makePrefs(c.poolPath).value();

        h::clearLogs();
        TxAnim* anim = txOpenAnim(&prefs, 0);
        EXPECT_EQ(nullptr, anim) << "the clip outside the pool was opened";
        if (anim) {
            OpImage* frame = txGetAnimImage(anim, 0, 0, 0);
            if (frame) {
                EXPECT_FALSE(looksOutside(frame)) << "a picture of the outside clip came back";
                h::deleteImage(frame);
            }
            txCloseAnim(anim, 0);
        }
        EXPECT_TRUE(loggedAll({"txOpenAnim", c.poolPath, "playlist"})) << logText();
        EXPECT_EQ(justTheFile, opened(justTheFile));

        h::clearLogs();
        OpImage* still = txGetOpImage(&prefs, 1, 0);
        EXPECT_EQ(nullptr, still);
        if (still) {
            EXPECT_FALSE(looksOutside(still)) << "a picture of the outside clip came back";
            h::deleteImage(still);
        }
        EXPECT_TRUE(loggedAll({"txGetOpImage", c.poolPath, "playlist"})) << logText();
        EXPECT_EQ(justTheFile, opened(justTheFile));

        std::string error;
        OpImage* frame = h::decodeClipFrame(c.poolPath, 0, &error);
        EXPECT_EQ(nullptr, frame);
        if (frame) {
            EXPECT_FALSE(looksOutside(frame)) << "a picture of the outside clip came back";
            h::deleteImage(frame);
        }
        EXPECT_NE(std::string::npos, error.find(c.poolPath)) << error;
        EXPECT_EQ(justTheFile, opened(justTheFile));

        // A file the embedder names itself is read alone as well: its entries are not followed.
        error.clear();
        EXPECT_EQ(nullptr, h::makeClipFieldSource(file, *h::findVideoFormat("pal"), true, &error));
        EXPECT_NE(std::string::npos, error.find("playlist")) << error;
        EXPECT_EQ(justTheFile, opened(justTheFile));
    }
    // The watch sees the outside file when it is opened.
    ASSERT_TRUE(h::mountFile("/animpool/mounted.ts", outside));
    const TxPrefs mounted = h::makePrefs("/animpool/mounted.ts").value();
    TxAnim* anim = txOpenAnim(&mounted, 0);
    ASSERT_NE(nullptr, anim) << logText();
    txCloseAnim(anim, 0);
    EXPECT_EQ(std::vector<fs::path>(1, outside), opened(std::vector<fs::path>(1, outside)));
}

}  // namespace
}  // namespace orvane::test
