// Media references, pool root containment, explicit mounts and in-memory media.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <cwctype>
#include <filesystem>

#include "orvanehost/control.hpp"
#include "orvanehost/pool.hpp"
#include "host/txlib.h"
#include "media_files.hpp"

namespace orvane::test {
namespace {
namespace fs = std::filesystem;
namespace h = orvane::host;

// Bytes 0..47 of every reference the operator stores by default.
constexpr std::array<uint8_t, 48> kHeader = {
    0x58, 0x54, 0x70, 0x00, 0x00, 0x00, 0xff, 0x00, 0xff, 0xdc, 0x58, 0x77,
    0x01, 0x00, 0x00, 0x00, 0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0xff, 0x32, 0x32, 0x9d,
    0xff, 0x79, 0xb4, 0x8a, 0,    0,    0,    0,    0,    0,    0,    0,
};

using PrefsTest = MediaTest;

// Checks the reference in three stretches: bytes 0 to 47 against kHeader, the path from byte 48,
// and zeros from the end of the path to the end of the array. The last line reads the path back
// with prefsPath, so writing and reading are held to the same layout.
TEST_F(PrefsTest, ReferenceHasTheDefaultHeaderAndTheNulPaddedPath)
{
    const std::string path = "/animpool/anim/halcyone/halcyone_4k_01-v.mp4";
    const auto prefs = h::makePrefs(path);
    ASSERT_TRUE(prefs.has_value());
    for (size_t i = 0; i < kHeader.size(); ++i) {
        SCOPED_TRACE("byte " + std::to_string(i));
        EXPECT_EQ(kHeader[i], prefs->bytes[i]);
    }
    // Building the string from a bare pointer stops at the first NUL, so equality proves that the
    // path is terminated as well as copied.
    EXPECT_EQ(path, std::string(reinterpret_cast<const char*>(prefs->bytes + 48)));
    // The path has 44 characters, so this loop starts at byte 92, on the terminating NUL itself,
    // and also catches leftovers behind it.
    for (size_t i = 48 + path.size(); i < sizeof prefs->bytes; ++i) {
        EXPECT_EQ(0, prefs->bytes[i]) << "byte " << i;
    }
    EXPECT_EQ(path, h::prefsPath(*prefs).value_or("(refused)"));
}

// The path field takes 64 bytes with its NUL: 63 characters are the longest path that survives the
// round trip, and 64 are refused rather than cut short.
TEST_F(PrefsTest, PathMustLeaveRoomForItsNul)
{
    const std::string longest(63, 'a');
    EXPECT_EQ(longest, h::prefsPath(h::makePrefs(longest).value()).value_or("(refused)"));
    EXPECT_FALSE(h::makePrefs(std::string(64, 'a')).has_value());
    // The explicit length of 4 keeps the NUL inside the string; without it the constructor would
    // stop there and test the valid path "/a". A stored path with an inner NUL would read back
    // shortened, so makePrefs has to refuse it.
    EXPECT_FALSE(h::makePrefs(std::string("/a\0b", 4)).has_value());
}

// Each case spoils one part of a valid reference, then expects the same complaint from prefsPath
// directly and from both media services through the log.
TEST_F(PrefsTest, MalformedReferencesAreRefusedByTheMediaServices)
{
    struct Case {
        const char* name;
        size_t offset;
        uint8_t value;
    };
    const Case cases[] = {
        {"magic byte 0", 0, 'x'},
        {"magic byte 2", 2, 'P'},
        {"magic NUL", 3, '!'},
        {"path without NUL", 111, 'z'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TxPrefs prefs = h::makePrefs("/imagepool/alpha/sys/linear_h.png").value();
        // Changing byte 111 alone would leave a valid path: this one has 33 characters, so its NUL
        // already stands at byte 81. All 64 bytes from 48 to 111 have to be filled before no NUL
        // is left.
        if (c.offset == 111) {
            std::memset(prefs.bytes + 48, 'z', 64);
        }
        prefs.bytes[c.offset] = c.value;
        std::string error;
        EXPECT_FALSE(h::prefsPath(prefs, &error).has_value());
        EXPECT_NE(std::string::npos, error.find("media reference")) << error;
        // The log is emptied for each case, so a message from the case before cannot satisfy the
        // checks below.
        h::clearLogs();
        EXPECT_EQ(nullptr, txGetOpImage(&prefs, 8, 1));
        EXPECT_EQ(nullptr, txOpenAnim(&prefs, 0));
        EXPECT_TRUE(loggedAll({"txGetOpImage", "media reference"})) << logText();
        EXPECT_TRUE(loggedAll({"txOpenAnim", "media reference"})) << logText();
    }
    // A null reference is answered with null like a malformed one, without a crash.
    EXPECT_EQ(nullptr, txGetOpImage(nullptr, 8, 1));
    EXPECT_EQ(nullptr, txOpenAnim(nullptr, 0));
}

// A pool root with a file, and around it files and links that lead out of it.
class ContainmentTest : public MediaTest {
protected:
    // The base SetUp runs first because it resets the host to its default root, which would undo
    // setPoolRoot. The root is set last, once the folder exists and is filled. The file inside has
    // grey value 10 and the one outside 20, so a single pixel tells which of them a service has
    // read.
    void SetUp() override
    {
        MediaTest::SetUp();
        root = folder / "pool";
        fs::create_directories(root / "imagepool");
        fs::create_directories(folder / "elsewhere");
        // The fill covers both rows at their full stride, which may be wider than the 4 pixels of
        // the picture.
        ASSERT_TRUE(writePng(root / "imagepool" / "inside.png", 4, 2, AV_PIX_FMT_GRAY8,
                             [](AVFrame* f) { std::memset(f->data[0], 10, static_cast<size_t>(f->linesize[0]) * 2); }));
        ASSERT_TRUE(writePng(folder / "elsewhere" / "outside.png", 4, 2, AV_PIX_FMT_GRAY8,
                             [](AVFrame* f) { std::memset(f->data[0], 20, static_cast<size_t>(f->linesize[0]) * 2); }));
#ifdef _WIN32
        // Windows may not let the process make links (it takes a privilege or developer mode;
        // Wine makes none): the cases through them are left out then.
        std::error_code ec;
        fs::create_symlink(folder / "elsewhere" / "outside.png", root / "imagepool" / "link_out.png", ec);
        fs::create_symlink(root / "imagepool" / "inside.png", root / "imagepool" / "link_in.png", ec);
        fs::create_directory_symlink(folder / "elsewhere", root / "folder_out", ec);
        fs::create_symlink(folder / "elsewhere" / "none.png", root / "imagepool" / "dangling.png", ec);
        // symlink_status looks at the link itself instead of following it, and the error code
        // overloads keep a missing link from throwing. One failed link is enough to leave out
        // every case that needs one.
        haveLinks = fs::is_symlink(fs::symlink_status(root / "imagepool" / "link_out.png", ec)) &&
                    fs::is_symlink(fs::symlink_status(root / "imagepool" / "link_in.png", ec)) &&
                    fs::is_symlink(fs::symlink_status(root / "folder_out", ec));
#else
        fs::create_symlink(folder / "elsewhere" / "outside.png", root / "imagepool" / "link_out.png");
        fs::create_symlink(root / "imagepool" / "inside.png", root / "imagepool" / "link_in.png");
        fs::create_directory_symlink(folder / "elsewhere", root / "folder_out");
        // The target is never created, so this link stays dangling through every test of the
        // fixture.
        fs::create_symlink(folder / "elsewhere" / "none.png", root / "imagepool" / "dangling.png");
#endif
        std::string error;
        ASSERT_TRUE(h::setPoolRoot(root, &error)) << error;
    }
    TempFolder folder;
    fs::path root;
    // Stays true outside Windows, where a link that cannot be made throws from SetUp instead.
    bool haveLinks = true;
};

// Runs pool paths through resolvePoolFile alone, without decoding. Paths that resolve must all
// arrive at the one file inside, and refused ones must be named in the error.
TEST_F(ContainmentTest, PathsResolveUnderTheRootOnly)
{
    const fs::path inside = fs::canonical(root / "imagepool" / "inside.png");
    struct Case {
        std::string poolPath;
        bool resolves;
        bool throughLink = false;
    };
    // The refused paths fail for different reasons. "/imagepool/../../elsewhere/outside.png"
    // returns to the root with its first ".." and climbs above it with the second, while "/" and
    // "/imagepool/.." end on the root itself, which is a folder and not a medium.
    const Case cases[] = {
        {"/imagepool/inside.png", true},
        {"imagepool/inside.png", true},
        {"//imagepool/inside.png", true},
        {"/imagepool/./../imagepool/inside.png", true},
        {"/imagepool/link_in.png", true, true},
        {"/../elsewhere/outside.png", false},
        {"/imagepool/../../elsewhere/outside.png", false},
        {"/imagepool/link_out.png", false, true},
        {"/folder_out/outside.png", false, true},
        {"/", false},
        {"/imagepool/..", false},
        // A ".." after a folder that does not exist is not taken lexically: that would step
        // into a link the system never followed, here one that leads out.
        {"/missing/../folder_out/outside.png", false, true},
        {"/missing/./../imagepool/inside.png", false},
        // A link to nothing could be followed out of the pool by whoever creates the file.
        {"/imagepool/dangling.png", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.poolPath);
        if (c.throughLink && !haveLinks) {
            continue;
        }
        std::string error;
        const auto file = h::resolvePoolFile(c.poolPath, &error);
        EXPECT_EQ(c.resolves, file.has_value()) << error;
        if (c.resolves && file) {
            // The result is compared in canonical form, so "/imagepool/link_in.png" has to come
            // back as the target inside.png and not as the name of the link.
            EXPECT_EQ(inside, *file);
        }
        if (!c.resolves) {
            EXPECT_NE(std::string::npos, error.find(c.poolPath)) << error;
        }
    }
    // An absolute path is read below the root, never as the file it names elsewhere (on
    // Windows the path without its drive: one with a drive is refused, below).
    const fs::path outsidePath = fs::canonical(folder / "elsewhere" / "outside.png");
    // Dropping the root of the absolute path and putting one slash in front gives a pool path with
    // the same spelling. A file at /tmp/a/elsewhere/outside.png, for example, has to resolve to
    // tmp/a/elsewhere/outside.png below the pool root.
    const std::string outsideAbsolute = "/" + outsidePath.relative_path().generic_string();
    const auto joined = h::resolvePoolFile(outsideAbsolute);
    ASSERT_TRUE(joined.has_value());
    // Nothing exists at the joined path, so resolving does not require the file to be there. For
    // the same reason the expected value needs weakly_canonical, as canonical fails on a missing
    // file.
    EXPECT_EQ(fs::weakly_canonical(root / outsidePath.relative_path()), *joined);
}

// Names that Windows reads as a drive, a separator, a device, a stream or another name are
// refused there with the pool's message; on POSIX they are plain names, each one component
// below the root, as they have always been.
TEST_F(ContainmentTest, NamesWindowsReadsOtherwiseAreRefusedOnWindowsOnly)
{
    // On Windows this begins with a drive, which the check after the loop needs; elsewhere the
    // value goes unused.
    const std::string drivePath = fs::canonical(folder / "elsewhere" / "outside.png").string();
    const std::string cases[] = {
        "C:x",
        "/C:\\elsewhere\\outside.png",
        "/imagepool\\..\\..\\elsewhere\\outside.png",
        "..\\elsewhere\\outside.png",
        "/\\\\server\\share\\outside.png",
        "/\\\\?\\C:\\outside.png",
        "/\\\\.\\NUL",
        "/imagepool/inside.png:stream",
        "/imagepool/inside.png::$DATA",
        "/imagepool/CON",
        "/imagepool/nul.png",
        "/imagepool/Com1.txt",
        "/imagepool/lpt9",
        "/imagepool/aux/inside.png",
        "/imagepool/inside.png.",
        "/imagepool/inside.png ",
        "/imagepool/.../inside.png",
        "/imagepool/. ./inside.png",
        "/imagepool/.. /inside.png",
        "/imagepool/inside|.png",
    };
    // The resolved paths are canonical, so the root must be too: a temporary folder reached
    // through a link would otherwise make the comparison fail.
    const fs::path rootCanonical = fs::canonical(root);
    for (const std::string& poolPath : cases) {
        SCOPED_TRACE(poolPath);
        std::string error;
        const auto file = h::resolvePoolFile(poolPath, &error);
#ifdef _WIN32
        EXPECT_FALSE(file.has_value()) << file->string();
        EXPECT_NE(std::string::npos, error.find(poolPath)) << error;
        EXPECT_NE(std::string::npos, error.find("Windows")) << error;
        h::clearLogs();
        // makePrefs accepts these names, since it only packs the path. The refusal comes when a
        // service resolves it.
        const TxPrefs prefs = h::makePrefs(poolPath).value();
        EXPECT_EQ(nullptr, txGetOpImage(&prefs, 8, 1));
        EXPECT_TRUE(loggedAll({"txGetOpImage", poolPath, "Windows"})) << logText();
#else
        ASSERT_TRUE(file.has_value()) << error;
        std::string relative = poolPath;
        // The leading slashes have to go before the join: appending an absolute path with the /
        // operator would replace the root instead of extending it.
        relative.erase(0, relative.find_first_not_of('/'));
        EXPECT_EQ(fs::weakly_canonical(rootCanonical / relative), *file);
        // A relative path that is empty or begins with ".." would mean the file lies beside or
        // above the root. This holds independently of the expected path built above.
        const fs::path inside = file->lexically_relative(rootCanonical);
        EXPECT_FALSE(inside.empty() || *inside.begin() == "..") << file->string() << " is not within the root";
#endif
    }
#ifdef _WIN32
    // A path with a drive names that drive, not the pool: refused.
    EXPECT_FALSE(h::resolvePoolFile(drivePath).has_value());
#else
    // A backslash is a name character: a file with one in its name is read like any other.
    fs::copy_file(root / "imagepool" / "inside.png", root / "imagepool" / "back\\slash.png");
    const TxPrefs prefs = h::makePrefs("/imagepool/back\\slash.png").value();
    OpImage* image = txGetOpImage(&prefs, 8, 1);
    ASSERT_NE(nullptr, image) << logText();
    // Grey value 10 is that of inside.png, so the copy was read under its name with the backslash
    // taken literally.
    EXPECT_EQ(10u, pixelAt(image, 3, 1));
    h::deleteImage(image);
    (void)drivePath;
#endif
}

// On Windows names are the same in any case: a pool path or a root spelled in another case
// finds the same file, and a link's target cannot be reached through a case variant either.
TEST_F(ContainmentTest, CaseVariantsFindTheSameFileOnWindows)
{
#ifndef _WIN32
    GTEST_SKIP() << "names differing in case are different names on POSIX";
#else
    // Only the spelling changes: the upper-case root still names the folder that SetUp filled, so
    // its files must be found through it.
    std::wstring upper = fs::canonical(root).native();
    for (wchar_t& c : upper) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    std::string error;
    ASSERT_TRUE(h::setPoolRoot(fs::path(upper), &error)) << error;
    // The third path climbs out of the root and comes back in through the folder's lower-case
    // name, while the root was set in upper case. It must still count as inside.
    for (const char* poolPath : {"/imagepool/inside.png", "/IMAGEPOOL/Inside.PNG", "/../pool/imagepool/inside.png"}) {
        SCOPED_TRACE(poolPath);
        h::clearLogs();
        const TxPrefs prefs = h::makePrefs(poolPath).value();
        OpImage* image = txGetOpImage(&prefs, 8, 1);
        ASSERT_NE(nullptr, image) << logText();
        EXPECT_EQ(10u, pixelAt(image, 3, 1));
        h::deleteImage(image);
    }
    // Both paths end on the existing outside.png, spelled in another case, so the null results
    // come from containment and not from a missing file.
    for (const char* poolPath : {"/IMAGEPOOL/../../ELSEWHERE/outside.png", "/../Elsewhere/OUTSIDE.png"}) {
        SCOPED_TRACE(poolPath);
        const TxPrefs prefs = h::makePrefs(poolPath).value();
        EXPECT_EQ(nullptr, txGetOpImage(&prefs, 8, 1));
    }
#endif
}

// Goes through txGetOpImage where the earlier test asked the resolver, so it also covers what the
// service returns and logs.
TEST_F(ContainmentTest, MediaServicesRefuseWhatLeavesTheRoot)
{
    for (const char* poolPath : {"/imagepool/link_out.png", "/../elsewhere/outside.png"}) {
        SCOPED_TRACE(poolPath);
        // Only the path through the link depends on links; the one that climbs with ".." is tested
        // in any case.
        if (!haveLinks && std::string(poolPath).find("link") != std::string::npos) {
            continue;
        }
        h::clearLogs();
        const TxPrefs prefs = h::makePrefs(poolPath).value();
        EXPECT_EQ(nullptr, txGetOpImage(&prefs, 8, 1));
        EXPECT_TRUE(loggedAll({"txGetOpImage", poolPath, "outside the pool root"})) << logText();
    }
    // The control: a file inside still loads under the same root, so the refusals above are not
    // just a service that refuses everything.
    const TxPrefs prefs = h::makePrefs("/imagepool/inside.png").value();
    OpImage* image = txGetOpImage(&prefs, 8, 1);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(10u, pixelAt(image, 3, 1));
    h::deleteImage(image);
}

TEST_F(ContainmentTest, MediumInsideCannotPullInAFileOutside)
{
    // A playlist under the root whose one segment is a clip outside it.
    const fs::path outside = folder / "elsewhere" / "clip.ts";
    ClipRecipe recipe;
    recipe.container = "mpegts";
    recipe.codec = AV_CODEC_ID_MPEG2VIDEO;
    recipe.pixelFormat = AV_PIX_FMT_YUV420P;
    recipe.width = 320;
    recipe.height = 240;
    recipe.frames = 30;
    ASSERT_TRUE(writeClip(outside, recipe, [](AVFrame* f, int) {
        // The format is 4:2:0, so the two chroma planes have half the rows of the luma plane: 120
        // against 240. Filling 240 rows there would write past their buffers.
        for (int p = 0; p < 3; ++p) {
            std::memset(f->data[p], 100, static_cast<size_t>(f->linesize[p]) * (p ? f->height / 2 : f->height));
        }
    }));
    writeBytes(root / "imagepool" / "list.m3u8",
               "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + outside.string() +
                   "\n#EXT-X-ENDLIST\n");
    const TxPrefs prefs = h::makePrefs("/imagepool/list.m3u8").value();
    TxAnim* anim = txOpenAnim(&prefs, 0);
    EXPECT_EQ(nullptr, anim) << "the segment outside the root was read";
    // Reached only when the expectation above has failed; closing keeps a wrongly opened clip from
    // staying behind as a live handle.
    if (anim) {
        txCloseAnim(anim, 0);
    }
    EXPECT_EQ(nullptr, txGetOpImage(&prefs, 8, 1));
    EXPECT_TRUE(loggedAll({"txOpenAnim", "/imagepool/list.m3u8"})) << logText();
}

// The mount gives one outside file a pool path of its own. No folder "user" exists below the root,
// so the mounted path needs nothing on disk there.
TEST_F(ContainmentTest, MountedFileIsUsedWithoutWideningTheRoot)
{
    const fs::path outside = folder / "elsewhere" / "outside.png";
    std::string error;
    ASSERT_TRUE(h::mountFile("/imagepool/user/mask.png", outside, &error)) << error;
    const TxPrefs mounted = h::makePrefs("/imagepool/user/mask.png").value();
    OpImage* image = txGetOpImage(&mounted, 8, 1);
    ASSERT_NE(nullptr, image);
    // Value 20 identifies outside.png.
    EXPECT_EQ(20u, pixelAt(image, 0, 0));
    h::deleteImage(image);
    // The folder of the mounted file stays out of reach.
    EXPECT_FALSE(h::resolvePoolFile("/imagepool/user/../../../elsewhere/outside.png").has_value());

    // A mount must name an existing file: a missing one and a folder are both turned down when
    // mounting, not when the path is first used.
    EXPECT_FALSE(h::mountFile("/imagepool/none.png", folder / "missing.png", &error));
    EXPECT_NE(std::string::npos, error.find("missing.png")) << error;
    EXPECT_FALSE(h::mountFile("/imagepool/dir.png", folder / "elsewhere", &error));
}

TEST_F(ContainmentTest, MemoryMediumTakesPrecedenceOverTheFile)
{
    // The name is that of a real file in the pool. The still is 2 pixels wide with value 99, the
    // file 4 wide with value 10, so size and pixel both show which one was served.
    h::addMemoryStill("/imagepool/inside.png", makeGreyImage(2, 2, OP_TYPE_GREY8, [](int, int) { return 99u; }));
    const TxPrefs prefs = h::makePrefs("/imagepool/inside.png").value();
    OpImage* image = txGetOpImage(&prefs, 8, 1);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(2, image->width);
    EXPECT_EQ(99u, pixelAt(image, 1, 1));
    h::deleteImage(image);
}

// Tries a missing folder and then a regular file as root. Both are refused, and the root set in
// SetUp has to stay in force afterwards.
TEST_F(ContainmentTest, RootMustBeAnExistingFolder)
{
    std::string error;
    EXPECT_FALSE(h::setPoolRoot(folder / "no-such-folder", &error));
    EXPECT_NE(std::string::npos, error.find("no-such-folder")) << error;
    EXPECT_FALSE(h::setPoolRoot(root / "imagepool" / "inside.png", &error));
    EXPECT_EQ(fs::canonical(root), h::poolRoot());
}

using MemoryPoolTest = MediaTest;

TEST_F(MemoryPoolTest, StillComesBackAsANewCopyEveryTime)
{
    // The last component is 10 * x + y, from 0 at (0, 0) to 42 at (4, 2). It differs for every
    // pixel, so a swapped row or column shows.
    OpImage* source = makePixelImage(5, 3, [](int x, int y) { return pixelValue(100, 90, 80, static_cast<uint8_t>(10 * x + y)); });
    // Set on the source alone, so it is checked separately from the pixels further down.
    source->aspect = 1422;
    OpImage* expected = makePixelImage(5, 3, [](int x, int y) { return pixelValue(100, 90, 80, static_cast<uint8_t>(10 * x + y)); });
    h::addMemoryStill("/imagepool/mem.png", source);
    // Two images were made and one is still counted, which is expected: addMemoryStill has taken
    // over source, so the test must neither use nor delete it from here on.
    EXPECT_EQ(1u, h::liveHandles("image")) << "the pool keeps its own copy";

    const TxPrefs prefs = h::makePrefs("/imagepool/mem.png").value();
    OpImage* first = txGetOpImage(&prefs, 8, 1);
    OpImage* second = txGetOpImage(&prefs, 8, 1);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    EXPECT_TRUE(sameImage(expected, first));
    EXPECT_TRUE(sameImage(expected, second));
    EXPECT_EQ(1422, first->aspect);
    setPixelAt(first, 0, 0, 0);  // writing one copy leaves the pool's alone
    OpImage* third = txGetOpImage(&prefs, 8, 1);
    EXPECT_TRUE(sameImage(expected, third));
    for (OpImage* image : {expected, first, second, third}) {
        h::deleteImage(image);
    }
    // No file lies behind this path, so once the memory pool is empty the same reference finds
    // nothing.
    h::clearMemoryPool();
    EXPECT_EQ(nullptr, txGetOpImage(&prefs, 8, 1));
}

TEST_F(MemoryPoolTest, ClipServesCopiesOfItsFramesAndIsTrackedWhileOpen)
{
    std::vector<OpImage*> frames;
    for (int f = 0; f < 3; ++f) {
        // The first component, the luma, is 16, 17 or 18 and names the frame.
        frames.push_back(makePixelImage(4, 2, [f](int, int) { return pixelValue(static_cast<uint8_t>(16 + f), 128, 128, 255); }));
    }
    h::addMemoryClip("/animpool/mem.mp4", frames);
    const TxPrefs prefs = h::makePrefs("/animpool/mem.mp4").value();
    TxAnim* anim = txOpenAnim(&prefs, 0);
    ASSERT_NE(nullptr, anim);
    EXPECT_EQ(3u, anim->frameCount);
    EXPECT_EQ(1u, h::liveHandles("anim"));
    // The order jumps backwards and asks for frame 2 twice, so a clip that could only be read
    // forwards, or gave each frame away once, would fail.
    for (uint32_t f : {2u, 0u, 1u, 2u}) {
        SCOPED_TRACE("frame " + std::to_string(f));
        OpImage* image = txGetAnimImage(anim, 1, f, 4);
        ASSERT_NE(nullptr, image);
        EXPECT_EQ(16 + f, hostPixel(image, 3, 1).y);
        h::deleteImage(image);
    }
    // Frames 0 to 2 exist, so 3 is the first index past the end. It yields null and a log entry
    // instead of the last frame again.
    EXPECT_EQ(nullptr, txGetAnimImage(anim, 1, 3, 4));
    EXPECT_TRUE(loggedAll({"txGetAnimImage", "/animpool/mem.mp4", "past the last frame"})) << logText();
    txCloseAnim(anim, 0);
    EXPECT_EQ(0u, h::liveHandles("anim"));
}

// A clip of one image repeated: as many frames as said, each a copy of it (a copy a caller
// changes leaves the others as they were).
TEST_F(MemoryPoolTest, ARepeatedFrameClipServesItsImageAtEveryFrame)
{
    // The luma is 30 + x, so column 3 reads 33 in each of the five frames.
    h::addMemoryClip("/animpool/same.mp4", makePixelImage(4, 2, [](int x, int) { return pixelValue(static_cast<uint8_t>(30 + x), 128, 128, 255); }), 5);
    const TxPrefs prefs = h::makePrefs("/animpool/same.mp4").value();
    TxAnim* anim = txOpenAnim(&prefs, 0);
    ASSERT_NE(nullptr, anim);
    EXPECT_EQ(5u, anim->frameCount);
    for (uint32_t f : {4u, 0u, 2u}) {
        SCOPED_TRACE("frame " + std::to_string(f));
        OpImage* image = txGetAnimImage(anim, 1, f, 4);
        ASSERT_NE(nullptr, image);
        EXPECT_EQ(33, hostPixel(image, 3, 1).y);
        // 16 bytes are one whole row of four 4-byte pixels. The check above reads this very row,
        // so if frames shared their memory the next turn would find 0 instead of 33.
        std::memset(h::rowPointer(image, 1), 0, 16);  // the caller's copy
        h::deleteImage(image);
    }
    EXPECT_EQ(nullptr, txGetAnimImage(anim, 1, 5, 4));
    txCloseAnim(anim, 0);
}

// Using a closed handle is reported in two ways: the call fails or does nothing, and a misuse is
// recorded. The records are expected in the order of the calls.
TEST_F(MemoryPoolTest, ClosedOrUnknownClipHandleIsAMisuse)
{
    h::addMemoryClip("/animpool/mem.mp4", {makePixelImage(2, 2, [](int, int) { return 0u; })});
    const TxPrefs prefs = h::makePrefs("/animpool/mem.mp4").value();
    TxAnim* anim = txOpenAnim(&prefs, 0);
    ASSERT_NE(nullptr, anim);
    txCloseAnim(anim, 0);
    EXPECT_EQ(nullptr, txGetAnimImage(anim, 1, 0, 4));
    txCloseAnim(anim, 0);
    const auto seen = h::misuses();
    ASSERT_EQ(2u, seen.size());
    EXPECT_NE(std::string::npos, seen[0].find("txGetAnimImage")) << seen[0];
    EXPECT_NE(std::string::npos, seen[1].find("txCloseAnim")) << seen[1];
    // These misuses were provoked on purpose, so the list is emptied before the test ends.
    h::clearMisuses();
}

// A clip parked by the embedder is what the next open of its path returns, once; other paths,
// later opens, a clip its opener closed meanwhile and the clips closed as left over all open
// anew; an injected fault still fails the open and leaves the clip parked.
TEST_F(MemoryPoolTest, ParkedClipIsHandedToTheNextOpenOfItsPathOnce)
{
    h::addMemoryClip("/animpool/mem.mp4", {makePixelImage(2, 2, [](int, int) { return 0u; }),
                                           makePixelImage(2, 2, [](int, int) { return 0u; })});
    h::addMemoryClip("/animpool/other.mp4", {makePixelImage(2, 2, [](int, int) { return 0u; })});
    const TxPrefs prefs = h::makePrefs("/animpool/mem.mp4").value();
    const TxPrefs other = h::makePrefs("/animpool/other.mp4").value();

    TxAnim* parked = txOpenAnim(&prefs, 0);
    ASSERT_NE(nullptr, parked);
    EXPECT_TRUE(h::parkAnim(parked));
    // Parking the same handle again is refused, as its path already has a parked clip.
    EXPECT_FALSE(h::parkAnim(parked)) << "a second clip of the path parked";
    // The address of a plain int stands for a pointer that the host never handed out as a clip.
    int unknown = 0;
    EXPECT_FALSE(h::parkAnim(reinterpret_cast<TxAnim*>(&unknown)));

    // The fault applies to the next open, which would otherwise have taken the parked clip. That
    // the clip was left alone shows below, where taken equals parked.
    h::failCall("txOpenAnim");
    EXPECT_EQ(nullptr, txOpenAnim(&prefs, 0)) << "the fault did not fail the open";
    TxAnim* otherAnim = txOpenAnim(&other, 0);
    ASSERT_NE(nullptr, otherAnim);
    EXPECT_NE(parked, otherAnim);
    // One frame belongs to other.mp4 and two to mem.mp4, so the frame count confirms which clip
    // was opened.
    EXPECT_EQ(1u, otherAnim->frameCount);
    TxAnim* taken = txOpenAnim(&prefs, 0);
    EXPECT_EQ(parked, taken);
    TxAnim* fresh = txOpenAnim(&prefs, 0);
    ASSERT_NE(nullptr, fresh);
    EXPECT_NE(parked, fresh) << "the parked clip was handed out twice";
    EXPECT_EQ(2u, fresh->frameCount);
    // The three are taken, which is the parked clip itself, fresh and otherAnim. Parking and
    // handing over add no handle of their own.
    EXPECT_EQ(3u, h::liveHandles("anim"));
    for (TxAnim* anim : {taken, fresh, otherAnim}) {
        txCloseAnim(anim, 0);
    }

    // Closed by its opener while parked: the next open does not get the closed handle.
    TxAnim* closed = txOpenAnim(&prefs, 0);
    ASSERT_TRUE(h::parkAnim(closed));
    txCloseAnim(closed, 0);
    EXPECT_EQ(0u, h::liveHandles("anim"));
    TxAnim* reopened = txOpenAnim(&prefs, 0);
    ASSERT_NE(nullptr, reopened);
    // Reading the last of the two frames shows that the handle is open and usable, which a pointer
    // that is merely not null would not.
    OpImage* image = txGetAnimImage(reopened, 1, 1, 4);
    EXPECT_NE(nullptr, image);
    h::deleteImage(image);
    EXPECT_EQ(1u, h::liveHandles("anim"));
    txCloseAnim(reopened, 0);

    // Left over: closed by closeParkedAnims, and opens go back to opening.
    TxAnim* leftOver = txOpenAnim(&prefs, 0);
    ASSERT_TRUE(h::parkAnim(leftOver));
    h::closeParkedAnims();
    // The clip left parked was the only one open, so the count has to drop to zero.
    EXPECT_EQ(0u, h::liveHandles("anim"));
    TxAnim* last = txOpenAnim(&prefs, 0);
    ASSERT_NE(nullptr, last);
    EXPECT_EQ(1u, h::liveHandles("anim"));
    txCloseAnim(last, 0);
    // Parking, taking over and closing a parked clip are all regular use, so nothing may be
    // recorded. The message is evaluated only on failure, when the list has an entry for front()
    // to return.
    EXPECT_TRUE(h::misuses().empty()) << h::misuses().front();
}

// An in-memory clip's frame decoded for the embedder is a copy of that frame, made without a
// call of the media services (none recorded, no fault armed for them used up).
TEST_F(MemoryPoolTest, DecodeClipFrameCopiesTheFrameWithoutCallingTheServices)
{
    // The pixels run from 10 to 15 in the first frame and from 50 to 55 in the second, so the two
    // cannot be confused.
    h::addMemoryClip("/animpool/mem.mp4", {makePixelImage(3, 2, [](int x, int y) { return 10u + x + 3u * y; }),
                                           makePixelImage(3, 2, [](int x, int y) { return 50u + x + 3u * y; })});
    h::setCallRecording(true);
    // Both faults would make decodeClipFrame fail if it went through the services, and the call
    // counts below would show it as well.
    h::failCall("txOpenAnim");
    h::failCall("txGetAnimImage");
    std::string error;
    OpImage* image = h::decodeClipFrame("/animpool/mem.mp4", 1, &error);
    ASSERT_NE(nullptr, image) << error;
    OpImage* expected = makePixelImage(3, 2, [](int x, int y) { return 50u + x + 3u * y; });
    EXPECT_TRUE(sameImage(expected, image));
    h::deleteImage(expected);
    h::deleteImage(image);
    EXPECT_EQ(0u, h::callCount("txOpenAnim"));
    EXPECT_EQ(0u, h::callCount("txGetAnimImage"));
    // The clip has frames 0 and 1, so index 2 fails, with the path named in the error.
    EXPECT_EQ(nullptr, h::decodeClipFrame("/animpool/mem.mp4", 2, &error));
    EXPECT_NE(std::string::npos, error.find("/animpool/mem.mp4")) << error;
    // The faults are still armed: the services were not called.
    const TxPrefs prefs = h::makePrefs("/animpool/mem.mp4").value();
    EXPECT_EQ(nullptr, txOpenAnim(&prefs, 0));
    // The fault for txGetAnimImage was never used up and is removed here.
    h::clearFaults();
}

// Arms faults at different points and checks that each hits exactly one call, that the service
// then returns its usual failure value, and that failed calls are recorded like the others.
TEST_F(MemoryPoolTest, InjectedFaultsFailLikeTheServiceAndAreRecorded)
{
    h::addMemoryStill("/imagepool/mem.png", makeGreyImage(2, 2, OP_TYPE_GREY16, [](int, int) { return 7u; }));
    h::addMemoryClip("/animpool/mem.mp4", {makePixelImage(2, 2, [](int, int) { return 0u; })});
    const TxPrefs still = h::makePrefs("/imagepool/mem.png").value();
    const TxPrefs clip = h::makePrefs("/animpool/mem.mp4").value();
    h::setCallRecording(true);
    // The number picks the call that fails, counted from here: the first txGetOpImage succeeds and
    // the second returns null. Without a number the very next call fails, as with txOpenAnim
    // below.
    h::failCall("txGetOpImage", 2);
    h::failCall("txOpenAnim");
    OpImage* image = txGetOpImage(&still, 8, 1);
    EXPECT_NE(nullptr, image);
    EXPECT_EQ(nullptr, txGetOpImage(&still, 8, 1));
    EXPECT_EQ(nullptr, txOpenAnim(&clip, 0));
    TxAnim* anim = txOpenAnim(&clip, 0);
    ASSERT_NE(nullptr, anim);
    // Armed only now because the fault needs an open clip to act on.
    h::failCall("txGetAnimImage");
    EXPECT_EQ(nullptr, txGetAnimImage(anim, 1, 0, 4));
    h::failCall("txOpScale");
    OpImage* destination = h::newImage(4, 4, OP_TYPE_GREY16);
    // The same two images are scaled twice: the first call uses up the fault and returns -1, the
    // second returns 0, so the failure came from the fault and not from the images.
    EXPECT_EQ(-1, txOpScale(image, destination, 0));
    EXPECT_EQ(0, txOpScale(image, destination, 0));
    txCloseAnim(anim, 0);
    // Both counts include one successful and one failed call.
    EXPECT_EQ(2u, h::callCount("txGetOpImage"));
    EXPECT_EQ(2u, h::callCount("txOpenAnim"));
    const auto record = h::calls();
    ASSERT_FALSE(record.empty());
    EXPECT_EQ("txGetOpImage", record.front().service);
    // The record shows a reference as its quoted path, followed by the other arguments in the
    // order they were passed.
    EXPECT_EQ("\"/imagepool/mem.png\", 8, 1", record.front().arguments);
    h::deleteImage(image);
    h::deleteImage(destination);
}

}  // namespace
}  // namespace orvane::test
