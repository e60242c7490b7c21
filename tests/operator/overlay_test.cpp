// The screen-blend overlay: the pixel rule on the worked values, the fast row kernel against the
// plain one, and whole fields through the host (strides, sizes, threads, abort polls).
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "colour/colour.hpp"
#include "colour/overlay_simd.hpp"
#include "halcyone/halcyone.hpp"
#include "kernel_check.hpp"
#include "support/operator_fixture.hpp"
#include "support/test_seed.hpp"

namespace {

using namespace orvane;
using orvane::test::pixel;

// Limited-range greys: luma 16 is black and 235 is white, and chroma 128 means no colour. The
// alpha is 0 here, so a test that wants the pixel to act as an animation pixel sets one with
// withAlpha.
constexpr uint32_t kVideoBlack = pixel(16, 128, 128, 0);
constexpr uint32_t kVideoWhite = pixel(235, 128, 128, 0);
constexpr uint32_t kGrey126 = pixel(126, 128, 128, 0);

// Alpha sits in the lowest byte of the pixel word, below Y, Cb and Cr from the top down, so
// masking the low eight bits swaps it without touching the colour.
uint32_t withAlpha(uint32_t p, uint8_t alpha) { return (p & 0xFFFFFF00u) | alpha; }

// Writes the word lowest byte first whatever the machine's byte order, so alpha lands at offset 0
// and luma at offset 3. kVideoBlack, 0x10808000, becomes the bytes 00 80 80 10. The row kernels
// take bytes while the expected values are words, and loadWord is the exact inverse.
void storeWord(uint8_t* p, uint32_t v)
{
    for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (8 * k));
}
uint32_t loadWord(const uint8_t* p)
{
    // Each byte is widened before its shift; a plain promotion to int would shift a luma of 128 or
    // more into the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

TEST(OverlayOpacityTest, PercentOfTheAlphaByte)
{
    struct Case {
        int c, o;
    };
    // Up to 252 the entries are the whole part of alpha * 100 / 255: 2 gives 0, 3 gives 1, and 252
    // gives 98 from 98.8. For 253 and 254 the same quotient would be 99, but 100 is expected, so
    // the step from 98 to 100 has to survive any rewrite of the formula.
    const Case cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {128, 50}, {252, 98}, {253, 100},
                          {254, 100}, {255, 100}, {51, 20}, {5, 1}, {6, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "alpha " << c.c);
        EXPECT_EQ(c.o, halcyone::overlayOpacity(uint8_t(c.c)));
    }
}

TEST(OverlayPixelTest, WorkedValuesInBothKernels)
{
    struct Case {
        const char* name;
        uint32_t anim, base, expected;
    };
    // Each expected alpha is that of the base, never that of the animation. Alpha 0 returns the
    // base word unchanged, whereas alpha 1 and 2 have opacity 0 and still send the base through
    // RGB and back, which costs one luma step: 126 becomes 125 and 235 becomes 234. A shortcut
    // taken on opacity 0 instead of alpha 0 would fail those two rows.
    const Case cases[] = {
        {"alpha 0 leaves the base as it is", withAlpha(kVideoWhite, 0), pixel(200, 30, 220, 7),
         pixel(200, 30, 220, 7)},
        {"alpha 1 still converts the base", withAlpha(kVideoWhite, 1), kGrey126,
         pixel(125, 128, 128, 0)},
        {"alpha 2 over white", withAlpha(kVideoBlack, 2), kVideoWhite, pixel(234, 128, 128, 0)},
        {"opaque white over black", withAlpha(kVideoWhite, 255), withAlpha(kVideoBlack, 200),
         pixel(234, 128, 128, 200)},
        {"half white over black", withAlpha(kVideoWhite, 128), withAlpha(kVideoBlack, 200),
         pixel(70, 128, 128, 200)},
        {"alpha 254 pre-mixes at full opacity", withAlpha(kVideoWhite, 254),
         withAlpha(kVideoBlack, 200), pixel(233, 128, 128, 200)},
        {"alpha 253 pre-mixes at full opacity", withAlpha(kVideoWhite, 253),
         withAlpha(kVideoBlack, 200), pixel(232, 128, 128, 200)},
        {"alpha 3 is opacity 1", withAlpha(kVideoWhite, 3), withAlpha(kVideoBlack, 200),
         pixel(16, 128, 128, 200)},
        {"black over black", withAlpha(kVideoBlack, 255), kVideoBlack, kVideoBlack},
        {"black over grey", withAlpha(kVideoBlack, 255), withAlpha(kGrey126, 31),
         withAlpha(kGrey126, 31)},
        // Coloured pixels, where each channel meets only its own partner. Red-ish at alpha 128
        // (opacity 50) over blue-ish: animation RGB (202, 18, 31), base (7, 14, 155); pre-mix
        // (104, 15, 92), screen (109, 30, 192), opacity mix (58, 22, 173), back to Y 58 Cb 236
        // Cr 135.
        {"red half over blue", pixel(81, 90, 240, 128), pixel(40, 240, 110, 33),
         pixel(58, 236, 135, 33)},
        // Green at alpha 200 (opacity 78) over a base whose R0 of 273 clamps, giving
        // (255, 164, 113): pre-mix (71, 221, 40), screen (255, 243, 136), opacity mix
        // (255, 225, 130), back to Y 207 Cb 46 Cr 155.
        {"green over clamped orange", pixel(144, 16, 16, 200), pixel(180, 60, 200, 9),
         pixel(207, 46, 155, 9)},
        // Opaque, no pre-mix: animation R0 of −39 clamps to (0, 62, 121), base (146, 73, 100);
        // screen (147, 118, 174), back to Y 130 Cb 163 Cr 139.
        {"opaque teal over mauve", pixel(50, 200, 60, 255), pixel(100, 130, 170, 250),
         pixel(130, 163, 139, 250)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The single-pixel rule is checked first, so a failure here means the rule itself is off,
        // while a failure only in the loop below points to a row kernel.
        EXPECT_EQ(c.expected, halcyone::overlayPixelReference(c.anim, c.base));
        for (bool fast : {false, true}) {
            SCOPED_TRACE(fast ? "fast row" : "reference row");
            // Three pixels, so the row walk is seen to treat each pixel alone.
            uint8_t anim[12], base[12];
            // Both buffers are filled again for each kernel, because a row kernel writes its
            // result over the base and the second one would otherwise start from composited
            // pixels.
            for (int x = 0; x < 3; ++x) {
                storeWord(anim + 4 * x, c.anim);
                storeWord(base + 4 * x, c.base);
            }
            if (fast) {
                halcyone::overlayRowFast(anim, base, 3);
            } else {
                halcyone::overlayRowReference(anim, base, 3);
            }
            for (int x = 0; x < 3; ++x) {
                EXPECT_EQ(c.expected, loadWord(base + 4 * x)) << "pixel " << x;
                // The animation is input only, so each word must come back as it was stored.
                EXPECT_EQ(c.anim, loadWord(anim + 4 * x)) << "animation pixel " << x;
            }
        }
    }
}

TEST(OverlayRowTest, FastKernelMatchesReferenceOnEveryPath)
{
    // Random rows of every width on every path, each buffer aligned or a pixel off: the whole
    // base buffer (guards included) as the reference leaves it, the animation untouched.
    const uint32_t seed = test::testSeed();
    SCOPED_TRACE(test::replayHint(seed));
    // The buffers, offsets and alpha bytes all draw from this one generator, so a seed replays a
    // failure only while the loops and the draws inside them keep their order.
    std::mt19937 rng(seed);
    // Alpha bytes weighted towards the values where the rule changes course; some rows wholly
    // transparent or wholly opaque.
    const uint8_t special[] = {0, 0, 0, 1, 2, 3, 4, 127, 128, 129, 252, 253, 254, 255, 255};
    for (halcyone::SimdPath path : test::simdPaths()) {
        // A named local keeps the object alive to the end of the loop body; an unnamed temporary
        // would be destroyed before the kernels run.
        const test::ForcedPath forced(path);
        for (int width : test::kernelWidths()) {
            for (size_t offset : test::kOffsets) {
                SCOPED_TRACE(testing::Message() << halcyone::simdPathName(path) << " width " << width
                                                << " offset " << offset);
                const size_t bytes = 4 * size_t(width);
                // The animation's offset is drawn separately from the base's, so rows come up
                // where only one of the two buffers is off alignment.
                test::GuardedBuffer anim(bytes, test::kOffsets[rng() % 2], rng);
                // Kind 0 makes the whole row transparent and kind 1 makes it opaque, about one row
                // in six each. In the other kinds each pixel takes, with even odds, a listed alpha
                // or a random one. Uniform bytes alone would hardly ever give a vector's worth of
                // equal 0 or 255 alphas. Only the byte at 4 * x is overwritten, so the colour
                // bytes stay as the buffer was made.
                const int kind = int(rng() % 6);
                for (int x = 0; x < width; ++x) {
                    anim.data()[4 * x] = kind == 0   ? 0
                                         : kind == 1 ? 255
                                         : rng() % 2 ? special[rng() % std::size(special)]
                                                     : uint8_t(rng());
                }
                test::GuardedBuffer reference(bytes, offset, rng);
                test::GuardedBuffer fast(reference);
                // These copies must be taken before either kernel runs: base keeps the input that
                // the reference row overwrites and that the pixel check below needs, and
                // animBefore shows whether a kernel wrote to its source.
                const test::GuardedBuffer base(reference), animBefore(anim);
                halcyone::overlayRowReference(anim.data(), reference.data(), width);
                halcyone::overlayRowFast(anim.data(), fast.data(), width);
                ASSERT_TRUE(reference == fast) << reference.firstDifference(fast);
                ASSERT_TRUE(animBefore == anim) << animBefore.firstDifference(anim);
                // The reference row is the pixel rule applied pixel by pixel.
                for (int x = 0; x < width; ++x) {
                    ASSERT_EQ(halcyone::overlayPixelReference(loadWord(anim.data() + 4 * x),
                                                              loadWord(base.data() + 4 * x)),
                              loadWord(reference.data() + 4 * x))
                        << "pixel " << x;
                }
            }
        }
    }
}

TEST(OverlayIntegerFormsTest, EqualTheTablesAndQuotientsOverTheirWholeDomain)
{
    // The vector kernels compute the range tables and the divisions by 255 and 100 with these
    // multiply-and-shift forms; each must equal its table or quotient on every input it can see.
    namespace oi = halcyone::overlay_int;
    const halcyone::ColorTables& t = halcyone::colorTables;
    // The tables are indexed by a byte, so 256 entries are the whole input range.
    for (uint32_t i = 0; i < 256; ++i) {
        SCOPED_TRACE(testing::Message() << "index " << i);
        ASSERT_EQ(uint32_t(t.lumaToFull[i]), oi::lumaToFull(i));
        ASSERT_EQ(uint32_t(t.chromaToFull[i]), oi::chromaToFull(i));
        ASSERT_EQ(uint32_t(t.lumaToVideo[i]), oi::lumaToVideo(i));
        ASSERT_EQ(uint32_t(t.chromaToVideo[i]), oi::chromaToVideo(i));
    }
    // The bound is inclusive because 25500 is 255 * 100, the largest product of a byte and a
    // percentage. A multiply-and-shift form that is slightly off tends to fail just at a multiple
    // of the divisor, so every value is tried rather than a sample.
    for (uint32_t x = 0; x <= 25500; ++x) {
        ASSERT_EQ(x / 255, oi::div255(x)) << x;
        ASSERT_EQ(x / 100, oi::div100(x)) << x;
    }
}

#if defined(__SSE2__)
TEST(OverlayIntegerFormsTest, VectorConversionsEqualThePixelConversionsOnEveryColour)
{
    // The vector kernels' conversions, both ways, over all 2^24 inputs: every Y/Cb/Cr triple
    // to R, G, B and every R, G, B triple to Y, Cb, Cr, against pixelToRgb and rgbToPixel.
    // The kernels meet only the colours the overlay produces; this covers every one.
    using S = halcyone::OverlaySimd<halcyone::Sse2>;
    const halcyone::ColorTables& t = halcyone::colorTables;
    // The arrays are plain uint16_t locals with no promise of 16-byte alignment, hence the
    // unaligned load and store.
    auto load = [](const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    auto store = [](uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
    uint16_t hi[8], lo[8], x[8], y[8], z[8], r[8], g[8], b[8], outHi[8], outCr[8];
    // Eight colours go through at a time, one per 16-bit lane, and 2^24 divides by eight, so there
    // is no remainder to handle.
    for (uint32_t first = 0; first < (1u << 24); first += 8) {
        for (int k = 0; k < 8; ++k) {
            // One counter serves both directions: its three bytes are read as Y, Cb, Cr in hi and
            // lo, and as R, G, B in x, y, z. For c = 0x108040, hi is 0x1080, lo is 0x4000, and x,
            // y, z are 0x10, 0x80, 0x40.
            const uint32_t c = first + uint32_t(k);
            hi[k] = uint16_t(c >> 8);          // Y << 8 | Cb
            lo[k] = uint16_t((c & 0xFF) << 8);  // Cr << 8 | alpha 0
            x[k] = uint16_t(c >> 16);
            y[k] = uint16_t((c >> 8) & 0xFF);
            z[k] = uint16_t(c & 0xFF);
        }
        const S::Rgb rgb = S::toRgb(load(hi), load(lo));
        store(r, rgb.r);
        store(g, rgb.g);
        store(b, rgb.b);
        __m128i vHi, vCr;
        // The way back starts from the raw triple and not from the rgb just computed, so it covers
        // RGB colours that no Y/Cb/Cr input yields, and an error in toRgb cannot hide one here.
        S::toVideo(S::Rgb{load(x), load(y), load(z)}, vHi, vCr);
        store(outHi, vHi);
        store(outCr, vCr);
        for (int k = 0; k < 8; ++k) {
            const uint32_t c = first + uint32_t(k);
            uint8_t er, eg, eb;
            // Shifting c up by eight puts the triple where a pixel word holds its colour and
            // leaves alpha 0.
            t.pixelToRgb(c << 8, er, eg, eb);
            // Whole 16-bit lanes are compared with bytes, so stray upper bits fail as well. The
            // bytes are widened to int in the message because a stream would print a uint8_t as a
            // character.
            ASSERT_TRUE(r[k] == er && g[k] == eg && b[k] == eb)
                << std::hex << "Y/Cb/Cr 0x" << c << ": expected " << int{er} << " " << int{eg}
                << " " << int{eb} << ", got " << r[k] << " " << g[k] << " " << b[k];
            const uint32_t pixel = t.rgbToPixel(uint8_t(x[k]), uint8_t(y[k]), uint8_t(z[k]), 0);
            // toVideo returns Y and Cb packed in one lane, like the top half of the pixel word,
            // and Cr alone in the low byte of another, so the scalar pixel is cut the same way
            // before comparing.
            ASSERT_TRUE(outHi[k] == (pixel >> 16) && outCr[k] == ((pixel >> 8) & 0xFF))
                << std::hex << "R/G/B 0x" << c << ": expected 0x" << pixel << ", got 0x"
                << outHi[k] << " and 0x" << outCr[k];
        }
    }
}
#endif

TEST(OverlayRowTest, FastKernelMatchesReferenceForEveryAlphaOverEveryGrey)
{
    // Every alpha byte of a saturated colour over every base luma, colour and alpha.
    std::vector<uint8_t> anim, base;
    for (int c = 0; c < 256; ++c) {
        // Steps of 3 from 0 to 255 give 86 pixels for each alpha, 22016 in all. As 86 is not a
        // multiple of 4, 8 or 16, the alpha often changes in the middle of a vector.
        for (int y = 0; y < 256; y += 3) {
            uint8_t a[4], b[4];
            // Luma falls as blue-difference rises, from (255, 0, 240) at y = 0 to (0, 255, 113) at
            // y = 255. These ends lie outside the video range, so the clamps in the conversion are
            // exercised too.
            storeWord(a, pixel(uint8_t(255 - y), uint8_t(y), uint8_t(240 - y / 2), uint8_t(c)));
            storeWord(b, pixel(uint8_t(y), uint8_t(128 + y / 4), uint8_t(y / 2), uint8_t(y ^ c)));
            anim.insert(anim.end(), a, a + 4);
            base.insert(base.end(), b, b + 4);
        }
    }
    const int width = int(anim.size() / 4);
    // The reference does not depend on the forced path, so it is computed once, and each path then
    // starts from its own copy of the untouched base.
    std::vector<uint8_t> reference = base;
    halcyone::overlayRowReference(anim.data(), reference.data(), width);
    for (halcyone::SimdPath path : test::simdPaths()) {
        SCOPED_TRACE(halcyone::simdPathName(path));
        const test::ForcedPath forced(path);
        std::vector<uint8_t> fast = base;
        halcyone::overlayRowFast(anim.data(), fast.data(), width);
        EXPECT_EQ(reference, fast);
    }
}

TEST(OverlayRowTest, FastKernelMatchesReferenceOverEveryColour)
{
    // Every Y/Cb/Cr triple once as a base pixel and once as an animation pixel (an odd
    // multiplier permutes the 2^24 colours), under alpha bytes that run through all 256 values
    // in varying order, in rows of 4096 pixels. Every fourth run of 16 pixels is wholly opaque,
    // which the vector paths settle by a shorter route.
    // Every path, vector and scalar, takes the same rows.
    constexpr int kWidth = 4096;
    const std::vector<halcyone::SimdPath> paths = test::simdPaths();
    std::vector<uint8_t> anim(4 * kWidth), base(4 * kWidth), reference(4 * kWidth), fast(4 * kWidth);
    for (uint32_t row = 0; row < (1u << 24) / kWidth; ++row) {
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t i = row * kWidth + uint32_t(x);
            // The product may wrap at 32 bits without harm, since only its low 24 bits are kept.
            // An even multiplier would map several i to one colour and leave others untested.
            const uint32_t animColour = (i * 0x9E3779u) & 0xFFFFFFu;
            // Pixels 0 to 15, 64 to 79 and so on are opaque. Elsewhere the alpha comes from the
            // index: i = 100 gives 3 * 37 + 100 = 211. The row width is a multiple of 64, so the
            // opaque runs start at the same columns in every row.
            const uint8_t alpha = (i >> 4) % 4 == 0 ? 255 : uint8_t((i >> 5) * 37u + i);
            storeWord(&anim[4 * x], animColour << 8 | alpha);
            // With 4096 pixels to a row, i >> 12 is the row number, so the base alpha is constant
            // along a row and changes from one row to the next.
            storeWord(&base[4 * x], i << 8 | uint8_t(i >> 12));
        }
        reference = base;
        halcyone::overlayRowReference(anim.data(), reference.data(), kWidth);
        for (halcyone::SimdPath path : paths) {
            const test::ForcedPath forced(path);
            fast = base;
            halcyone::overlayRowFast(anim.data(), fast.data(), kWidth);
            // Whole rows are compared first, and pixels are searched only after a mismatch, which
            // keeps the 2^24 pixels per path affordable.
            if (reference == fast) {
                continue;
            }
            for (int x = 0; x < kWidth; ++x) {
                if (loadWord(&reference[4 * x]) != loadWord(&fast[4 * x])) {
                    ADD_FAILURE() << halcyone::simdPathName(path) << " row " << row << " pixel "
                                  << x << ": animation 0x" << std::hex
                                  << loadWord(&anim[4 * x]) << ", expected 0x"
                                  << loadWord(&reference[4 * x]) << ", actual 0x"
                                  << loadWord(&fast[4 * x]);
                    break;
                }
            }
            // One differing pixel is enough to go on; a broken kernel would otherwise report up to
            // thousands of rows.
            return;
        }
    }
}

// Fixture for whole images. Both images are filled from fixed functions of the position, so
// expectedBase can work out the result without reading an image, provided it and composeFields use
// the same two functions.
class OverlayFieldTest : public test::OperatorHostTest {
protected:
    // Luma stays within 16 to 235 and chroma within 16 to 240, while alpha runs over the whole
    // byte. The factors for x and y differ, so a row or column read from the wrong place normally
    // gives another value. Pixel (1, 1) is Y 36, Cb 21, Cr 229, alpha 138.
    static uint32_t animPixel(int x, int y)
    {
        return pixel(uint8_t(16 + (x * 13 + y * 7) % 220), uint8_t(16 + (x * 5) % 225),
                     uint8_t(240 - (y * 11) % 225), uint8_t((x * 37 + y * 101) % 256));
    }
    static uint32_t basePixel(int x, int y)
    {
        return pixel(uint8_t(235 - (x + 3 * y) % 220), uint8_t(16 + (y * 9) % 225),
                     uint8_t(16 + (x * 3) % 225), uint8_t(x + y));
    }

    // The base after the overlay, computed pixel by pixel with the reference rule.
    static std::vector<uint32_t> expectedBase(int width, int height, int animWidth, int animHeight)
    {
        std::vector<uint32_t> out;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // A pixel is composited only where the animation reaches it; beyond that the base
                // must keep its exact word, alpha included. The output runs row by row without
                // padding, to be compared with test::pixelsOf.
                const bool covered = x < animWidth && y < animHeight;
                out.push_back(covered ? halcyone::overlayPixelReference(animPixel(x, y), basePixel(x, y))
                                      : basePixel(x, y));
            }
        }
        return out;
    }

    // Builds both images, composites them and returns the resulting base pixels, deleting both
    // images before it returns. If an image can't be made it records a failure and returns an
    // empty vector, which matches no expected field with pixels in it.
    static std::vector<uint32_t> composeFields(int width, int height, int animPadding,
                                               int basePadding)
    {
        // The padding is a host setting and not an argument of makeField, so it has to be set
        // before each image is made. It goes back to 0 afterwards so that later images don't
        // inherit it.
        host::setRowPadding(animPadding);
        OpImage* anim = test::makeField(width, height, animPixel);
        host::setRowPadding(basePadding);
        OpImage* base = test::makeField(width, height, basePixel);
        host::setRowPadding(0);
        if (anim == nullptr || base == nullptr) {
            ADD_FAILURE() << "no image";
            host::deleteImage(anim);
            host::deleteImage(base);
            return {};
        }
        const std::vector<uint32_t> animBefore = test::pixelsOf(anim);
        halcyone::overlayCompose(anim, base);
        EXPECT_EQ(animBefore, test::pixelsOf(anim));
        std::vector<uint32_t> pixels = test::pixelsOf(base);
        host::deleteImage(anim);
        host::deleteImage(base);
        return pixels;
    }
};

TEST_F(OverlayFieldTest, EachImageIsWalkedWithItsOwnStride)
{
    struct Case {
        int width, height, animPadding, basePadding;
    };
    // The cases with padding on one side only matter most: a walk that used one image's stride for
    // both would pass with equal paddings and go wrong from the second row here.
    const Case cases[] = {{7, 5, 0, 0}, {7, 5, 12, 0}, {7, 5, 0, 20}, {9, 4, 4, 64},
                          {1, 3, 8, 4}, {33, 9, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " paddings "
                                        << c.animPadding << "/" << c.basePadding);
        EXPECT_EQ(expectedBase(c.width, c.height, c.width, c.height),
                  composeFields(c.width, c.height, c.animPadding, c.basePadding));
    }
}

TEST_F(OverlayFieldTest, TransparentAnimationLeavesTheBaseBitForBit)
{
    // White would brighten nearly every base pixel if it were blended at all, and even a blend at
    // opacity 0 would show up as conversion loss.
    OpImage* anim = test::makeField(16, 6, [](int, int) { return withAlpha(kVideoWhite, 0); });
    OpImage* base = test::makeField(16, 6, basePixel);
    ASSERT_NE(nullptr, anim);
    ASSERT_NE(nullptr, base);
    const std::vector<uint32_t> before = test::pixelsOf(base);
    halcyone::overlayCompose(anim, base);
    EXPECT_EQ(before, test::pixelsOf(base));
    host::deleteImage(anim);
    host::deleteImage(base);
}

TEST_F(OverlayFieldTest, NullImagesDoNothing)
{
    OpImage* base = test::makeField(4, 2, basePixel);
    ASSERT_NE(nullptr, base);
    const std::vector<uint32_t> before = test::pixelsOf(base);
    halcyone::overlayCompose(nullptr, base);
    // Here the valid image stands in as the animation, so the null target is tested on its own. No
    // polls are expected either, so the null check has to come before the row loop.
    halcyone::overlayCompose(base, nullptr);
    halcyone::overlayCompose(nullptr, nullptr);
    EXPECT_EQ(before, test::pixelsOf(base));
    EXPECT_EQ(0u, host::abortPolls());
    host::deleteImage(base);
}

TEST_F(OverlayFieldTest, PollsAbortOnceAfterEveryRowAndCompositesEveryRow)
{
    struct Case {
        const char* name;
        int width, height;
        // The number of the poll at which the host starts to report an abort, counted from 1.
        long abortAt;  // 0: no abort
    };
    const Case cases[] = {
        {"plain", 5, 9, 0},
        {"abort at the first poll", 5, 9, 1},
        {"abort half way", 5, 9, 4},
        {"rows without pixels still poll", 0, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset gives each case a poll count of its own. It comes first because the log sink
        // and the abort point are set on the freshly reset host.
        host::resetHost();
        host::setLogSink(host::LogSink::Capture);
        host::abortAtPoll(c.abortAt);
        // The image is made at least one pixel wide and narrowed only after it is filled, so the
        // zero-width case still has real rows with one base pixel that must stay unchanged.
        OpImage* anim = host::newImage(std::max(c.width, 1), c.height, OP_TYPE_PIXEL32);
        OpImage* base = host::newImage(std::max(c.width, 1), c.height, OP_TYPE_PIXEL32);
        ASSERT_NE(nullptr, anim);
        ASSERT_NE(nullptr, base);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < anim->width; ++x) {
                // Setting the top bit keeps every alpha at 128 or more, so no covered pixel is
                // skipped as transparent. Pixel (0, 0), with alpha 0 in the pattern, gets 128.
                test::setPixelAt(anim, x, y, animPixel(x, y) | 0x80);
                test::setPixelAt(base, x, y, basePixel(x, y));
            }
        }
        anim->width = static_cast<int16_t>(c.width);
        halcyone::overlayCompose(anim, base);
        // One poll per row is expected even when the abort comes at the first, and the pixel check
        // below wants all rows composited, so an abort must not cut the loop short.
        EXPECT_EQ(uint64_t(c.height), host::abortPolls());
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < base->width; ++x) {
                const uint32_t want = x < c.width
                    ? halcyone::overlayPixelReference(animPixel(x, y) | 0x80, basePixel(x, y))
                    : basePixel(x, y);
                EXPECT_EQ(want, test::pixelAt(base, x, y)) << "pixel " << x << "," << y;
            }
        }
        // Puts back the width the image was made with before the host gets it for deletion.
        anim->width = base->width;
        host::deleteImage(anim);
        host::deleteImage(base);
    }
}

TEST_F(OverlayFieldTest, HeightZeroDoesNothing)
{
    OpImage* anim = test::makeField(4, 2, animPixel);
    OpImage* base = test::makeField(4, 2, basePixel);
    ASSERT_NE(nullptr, anim);
    ASSERT_NE(nullptr, base);
    const std::vector<uint32_t> before = test::pixelsOf(base);
    // The height is changed on a finished image and restored before the checks and the deletion,
    // so only overlayCompose sees the empty field. No rows means no polls.
    anim->height = 0;
    halcyone::overlayCompose(anim, base);
    anim->height = 2;
    EXPECT_EQ(before, test::pixelsOf(base));
    EXPECT_EQ(0u, host::abortPolls());
    host::deleteImage(anim);
    host::deleteImage(base);
}

TEST_F(OverlayFieldTest, DifferentSizesStayWithinBothImages)
{
    // Guard bytes after each image catch a read or write past either one (checked at the end of
    // the test); only the area both share is composited.
    struct Case {
        int animWidth, animHeight, baseWidth, baseHeight;
    };
    // The animation is larger both ways, smaller both ways, wider but shorter, and narrower but
    // taller. The shared areas are 7x4, 7x4, 6x3 and 3x2, so width and height each have to be
    // limited separately.
    const Case cases[] = {{10, 6, 7, 4}, {7, 4, 10, 6}, {10, 3, 6, 8}, {3, 8, 9, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "animation " << c.animWidth << "x" << c.animHeight
                                        << " base " << c.baseWidth << "x" << c.baseHeight);
        OpImage* anim = test::makeField(c.animWidth, c.animHeight, animPixel);
        OpImage* base = test::makeField(c.baseWidth, c.baseHeight, basePixel);
        ASSERT_NE(nullptr, anim);
        ASSERT_NE(nullptr, base);
        halcyone::overlayCompose(anim, base);
        EXPECT_EQ(expectedBase(c.baseWidth, c.baseHeight, c.animWidth, c.animHeight),
                  test::pixelsOf(base));
        // The guards are checked while both images still exist, and before the misuse list is
        // read, so that a damaged guard can show up in it.
        host::checkImageGuards("after the overlay");
        EXPECT_TRUE(host::misuses().empty());
        host::deleteImage(anim);
        host::deleteImage(base);
    }
}

TEST_F(OverlayFieldTest, SameResultAtOneAndManyThreadsOnEveryPath)
{
    const int saved = omp_get_max_threads();
    // The width of 181 leaves 5 pixels over after vectors of 16, and 67 rows don't divide evenly
    // among six threads, so row tails and uneven shares are both covered.
    const std::vector<uint32_t> expected = expectedBase(181, 67, 181, 67);
    for (halcyone::SimdPath path : test::simdPaths()) {
        SCOPED_TRACE(halcyone::simdPathName(path));
        const test::ForcedPath forced(path);
        omp_set_num_threads(1);
        const std::vector<uint32_t> one = composeFields(181, 67, 8, 24);
        // At least six threads are requested even where the default is lower, so that the rows can
        // really be split on a small machine.
        omp_set_num_threads(std::max(saved, 6));
        const std::vector<uint32_t> many = composeFields(181, 67, 8, 24);
        // The thread count is restored before the assertion below, which leaves the function on
        // failure and would otherwise pass the changed setting on to later tests.
        omp_set_num_threads(saved);
        ASSERT_FALSE(one.empty());
        EXPECT_EQ(expected, one);
        EXPECT_EQ(expected, many);
    }
}

}  // namespace
