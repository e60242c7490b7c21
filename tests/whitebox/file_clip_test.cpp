// The clip reader behind txOpenAnim (FileClip), through the counters only it has: sequential
// requests decode each frame once, a jump backwards or past a key frame seeks once to the key
// frame at or before the frame asked for.
#include <gtest/gtest.h>

#include <string>

#include "media/media_internal.hpp"
#include "media_files.hpp"

namespace orvane::test {
namespace {
namespace h = orvane::host;

class FileClipTest : public MediaTest {
protected:
    TempFolder folder;
};

TEST_F(FileClipTest, SequentialAccessDecodesEachFrameOnceAndJumpsSeekToAKeyFrame)
{
    const ReorderedClip& clip = kReordered[0];
    ASSERT_TRUE(writeReordered(folder / clip.name, clip));
    std::string error;
    auto file = h::media::FileClip::open(folder / clip.name, &error);
    ASSERT_NE(nullptr, file) << error;
    const uint64_t seeksAtOpen = file->seeks();
    for (uint32_t f = 0; f < kReorderedFrames; ++f) {
        ASSERT_NE(nullptr, file->frame(f, &error)) << error;
    }
    EXPECT_EQ(static_cast<uint64_t>(kReorderedFrames), file->framesDecoded());
    EXPECT_EQ(seeksAtOpen, file->seeks());

    // Back to frame 5: one seek (to the key frame 0), then forward without another.
    ASSERT_NE(nullptr, file->frame(5, &error)) << error;
    ASSERT_NE(nullptr, file->frame(6, &error)) << error;
    EXPECT_EQ(seeksAtOpen + 1, file->seeks());
    // Past two key frames (8 and 16) to 27: a seek to key frame 24 instead of decoding 20 frames.
    const uint64_t decodedBefore = file->framesDecoded();
    ASSERT_NE(nullptr, file->frame(27, &error)) << error;
    EXPECT_EQ(seeksAtOpen + 2, file->seeks());
    EXPECT_LE(file->framesDecoded() - decodedBefore, 8u);
}

}  // namespace
}  // namespace orvane::test
