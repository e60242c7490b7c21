// Band by band against whole pictures: opScaleImage's resampling and the converter of decoded
// pictures make their output a band of rows at a time; both must give the bytes of the plain
// whole-picture forms for every size, type, source layout and thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "core/core_internal.hpp"
#include "ffutil/ffmpeg.hpp"
#include "media/media_internal.hpp"
#include "orvanehost/control.hpp"
#include "media_files.hpp"

namespace orvane::test {
namespace {
namespace h = orvane::host;

// The seed of the random pictures: ORVANE_TEST_SEED when set, a fresh one otherwise; printed,
// so that a failure can be run again.
uint32_t testSeed()
{
    static const uint32_t seed = [] {
        if (const char* text = std::getenv("ORVANE_TEST_SEED")) {
            return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
        }
        return std::random_device{}();
    }();
    return seed;
}

class BandedScaleTest : public MediaTest {
protected:
    void SetUp() override
    {
        MediaTest::SetUp();
        std::cout << "seed " << testSeed() << " (ORVANE_TEST_SEED)\n";
        random_.seed(testSeed());
        threads_ = omp_get_max_threads();
    }
    void TearDown() override
    {
        omp_set_num_threads(threads_);
        h::media::setConversionThreads(4);
        h::media::setConversionBandRows(0);
        MediaTest::TearDown();
    }
    int size(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    void fill(uint8_t* data, size_t bytes)
    {
        for (size_t i = 0; i < bytes; i += 4) {
            const uint32_t word = random_();
            std::memcpy(data + i, &word, std::min<size_t>(4, bytes - i));
        }
    }

    // `view` converted into `other` by scaleInto (the target's rows on `threads`) gives the
    // bytes of the plain whole-picture conversion into `whole`, both in `colour`.
    static void expectAsWhole(const h::media::PlaneView& view, OpImage* whole, OpImage* other,
                              const h::media::Colour& colour, int threads = 1)
    {
        h::media::PixelTarget wholeTarget = h::media::targetOf(whole);
        h::media::PixelTarget target = h::media::targetOf(other);
        wholeTarget.colour = target.colour = colour;
        target.threads = threads;
        std::string error;
        ASSERT_TRUE(h::media::scaleIntoWhole(view, wholeTarget, &error)) << error;
        ASSERT_TRUE(h::media::scaleInto(view, target, &error)) << error;
        EXPECT_TRUE(sameImage(whole, other));
    }

    std::mt19937 random_;
    int threads_ = 1;
};

struct Geometry {
    int sw, sh, dw, dh;
};

std::string text(const Geometry& g)
{
    return std::to_string(g.sw) + "x" + std::to_string(g.sh) + " -> " + std::to_string(g.dw) + "x" +
           std::to_string(g.dh);
}

// Random sizes of 1..67 on each side (several bands of source rows, up- and downscales, equal
// sides), then the shapes that matter: one row, tall and flat extremes (the largest vertical
// reduction made in bands, and beyond it), wide pictures reduced to a column or two, pictures
// kept at their size (which libswscale converts without resampling, in slices of whole
// multiples of rows), and the animation frame fitted to a 1080 frame and to one of its fields.
std::vector<Geometry> geometries(const std::function<int(int, int)>& size, bool large)
{
    std::vector<Geometry> list;
    for (int i = 0; i < 24; ++i)
        list.push_back({size(1, 67), size(1, 67), size(1, 67), size(1, 67)});
    for (int i = 0; i < 4; ++i) {
        const int w = size(1, 67), hgt = size(1, 67);
        list.push_back({w, hgt, w, size(1, 67)});  // vertical only
        list.push_back({w, hgt, size(1, 67), hgt});  // horizontal only
    }
    const Geometry fixed[] = {{1, 1, 7, 67}, {67, 67, 1, 1}, {5, 200, 7, 3}, {3, 5, 9, 200},
                              {31, 64, 17, 65}, {65, 33, 65, 32}, {720, 576, 1920, 1080},
                              {16, 1024, 16, 32}, {16, 1000, 16, 1}, {381, 387, 221, 1},
                              {64, 48, 64, 48}, {40, 36, 40, 36}, {489, 84, 1, 6},
                              {200, 51, 2, 86}, {240, 140, 1, 140}};
    list.insert(list.end(), std::begin(fixed), std::end(fixed));
    if (large) {
        list.push_back({3840, 2160, 1920, 1080});
        list.push_back({3840, 2160, 1920, 540});
    }
    return list;
}

TEST_F(BandedScaleTest, ScalerGivesTheWholeImagesBytes)
{
    const auto sizeOf = [this](int low, int high) { return size(low, high); };
    const int32_t types[] = {OP_TYPE_PIXEL32, OP_TYPE_GREY16, OP_TYPE_GREY8};
    for (const Geometry& g : geometries(sizeOf, true)) {
        for (int32_t type : types) {
            const int bytes = h::pixelBytes(type);
            OpImage* source = h::newImage(g.sw, g.sh, type);
            ASSERT_NE(source, nullptr);
            for (int y = 0; y < g.sh; ++y)
                fill(h::rowPointer(source, y), static_cast<size_t>(g.sw) * static_cast<size_t>(bytes));
            OpImage* whole = h::newImage(g.dw, g.dh, type);
            OpImage* banded = h::newImage(g.dw, g.dh, type);
            for (int threads : {1, 4}) {
                SCOPED_TRACE(testing::Message() << text(g) << " type " << type << ", " << threads
                                                << " threads");
                omp_set_num_threads(threads);
                ASSERT_TRUE(h::core::scaleImageWhole(source, whole));
                ASSERT_TRUE(h::core::scaleImageBanded(source, banded));
                EXPECT_TRUE(sameImage(whole, banded));
            }
            for (OpImage* image : {source, whole, banded})
                h::deleteImage(image);
        }
    }
}

// A decoded picture of `format` filled with random bytes (every plane, all of its rows).
ffutil::FramePtr randomPicture(AVPixelFormat format, int width, int height,
                               const std::function<void(uint8_t*, size_t)>& fill)
{
    ffutil::FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        return nullptr;
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    for (int p = 0; p < 4 && frame->data[p]; ++p) {
        const int rows = p == 1 || p == 2 ? AV_CEIL_RSHIFT(height, desc->log2_chroma_h) : height;
        fill(frame->data[p], static_cast<size_t>(frame->linesize[p]) * static_cast<size_t>(rows));
    }
    return frame;
}

TEST_F(BandedScaleTest, ConverterGivesTheWholePicturesBytes)
{
    struct Source {
        const char* name;
        AVPixelFormat format;
        bool fullRange;
        AVColorSpace matrix;  // tags; the destination wants BT.709 throughout
        AVColorPrimaries primaries;
    };
    const Source sources[] = {
        {"rgba", AV_PIX_FMT_RGBA, true, AVCOL_SPC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED},
        {"rgb24", AV_PIX_FMT_RGB24, true, AVCOL_SPC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED},
        {"yuv420p", AV_PIX_FMT_YUV420P, false, AVCOL_SPC_BT709, AVCOL_PRI_BT709},
        {"yuv422p full range", AV_PIX_FMT_YUV422P, true, AVCOL_SPC_BT709, AVCOL_PRI_BT709},
        {"yuva444p", AV_PIX_FMT_YUVA444P, false, AVCOL_SPC_BT709, AVCOL_PRI_BT709},
        {"yuv420p through rgb", AV_PIX_FMT_YUV420P, false, AVCOL_SPC_BT470BG, AVCOL_PRI_BT470BG},
        {"yuva420p through rgb", AV_PIX_FMT_YUVA420P, false, AVCOL_SPC_BT709, AVCOL_PRI_BT470BG},
        {"gray8", AV_PIX_FMT_GRAY8, true, AVCOL_SPC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED},
        {"gray16", AV_PIX_FMT_GRAY16LE, true, AVCOL_SPC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED},
        {"ya8", AV_PIX_FMT_YA8, true, AVCOL_SPC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED},
    };
    const int32_t types[] = {OP_TYPE_PIXEL32, OP_TYPE_GREY16, OP_TYPE_GREY8};
    const auto sizeOf = [this](int low, int high) { return size(low, high); };
    const auto fillOf = [this](uint8_t* data, size_t bytes) { fill(data, bytes); };
    std::vector<Geometry> list = geometries(sizeOf, false);
    // The animation frame at its own size, a clip fitted to a smaller frame, and a picture
    // large enough for several of the converter's threads.
    list.push_back({3840, 2160, 3840, 2160});
    list.push_back({3840, 2160, 1920, 1080});
    list.push_back({1280, 720, 1920, 1080});
    for (const Source& s : sources) {
        for (const Geometry& g : list) {
            // The large shapes for the animation's layout, a clip's and the way through RGB,
            // into colour images (what those pictures become).
            const bool large = g.dw * g.dh >= 1920 * 1080;
            if (large && s.format != AV_PIX_FMT_RGBA && s.format != AV_PIX_FMT_YUV420P)
                continue;
            ffutil::FramePtr picture = randomPicture(s.format, g.sw, g.sh, fillOf);
            ASSERT_TRUE(picture);
            h::media::PlaneView view;
            view.format = s.format;
            view.width = g.sw;
            view.height = g.sh;
            for (int p = 0; p < 4; ++p) {
                view.data[p] = picture->data[p];
                view.linesize[p] = picture->linesize[p];
            }
            view.fullRange = s.fullRange;
            view.colorspace = s.matrix;
            view.primaries = s.primaries;
            for (int32_t type : types) {
                if (large && type != OP_TYPE_PIXEL32)
                    continue;
                OpImage* whole = h::newImage(g.dw, g.dh, type);
                OpImage* banded = h::newImage(g.dw, g.dh, type);
                for (int threads : {1, 4}) {
                    SCOPED_TRACE(testing::Message() << s.name << " " << text(g) << " to type " << type
                                                    << ", " << threads << " threads");
                    h::media::setConversionThreads(threads);
                    // Small pictures in bands of a few rows; the large ones in the render's.
                    h::media::setConversionBandRows(large ? 0 : 5);
                    expectAsWhole(view, whole, banded, h::media::Colour{});
                }
                h::deleteImage(whole);
                h::deleteImage(banded);
            }
        }
    }
}

// RGBA at its own size is converted pixel by pixel without the converter: every RGB colour
// (with alpha from the seed) must come out as the converter makes it, in each matrix.
TEST_F(BandedScaleTest, RgbaAtItsOwnSizeGivesTheConvertersBytesForEveryColour)
{
    constexpr int kSide = 4096;  // 4096 x 4096 pixels: each of the 2^24 colours once
    ffutil::FramePtr picture(av_frame_alloc());
    picture->format = AV_PIX_FMT_RGBA;
    picture->width = picture->height = kSide;
    ASSERT_GE(av_frame_get_buffer(picture.get(), 0), 0);
    for (int y = 0; y < kSide; ++y) {
        uint8_t* row = picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0];
        for (int x = 0; x < kSide; ++x) {
            const uint32_t colour = static_cast<uint32_t>(y) * kSide + static_cast<uint32_t>(x);
            row[4 * x] = static_cast<uint8_t>(colour);
            row[4 * x + 1] = static_cast<uint8_t>(colour >> 8);
            row[4 * x + 2] = static_cast<uint8_t>(colour >> 16);
            row[4 * x + 3] = static_cast<uint8_t>(random_());
        }
    }
    h::media::PlaneView view;
    view.format = AV_PIX_FMT_RGBA;
    view.width = view.height = kSide;
    view.data[0] = picture->data[0];
    view.linesize[0] = picture->linesize[0];
    view.fullRange = true;
    OpImage* whole = h::newImage(kSide, kSide, OP_TYPE_PIXEL32);
    OpImage* direct = h::newImage(kSide, kSide, OP_TYPE_PIXEL32);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(direct, nullptr);
    // BT.601 (libswscale's default table, with weights of its own), BT.709, BT.2020 and SMPTE 240M;
    // the direct conversion on one thread, and on three (rows shared unevenly) for every other.
    int threads = 1;
    for (AVColorSpace matrix : {AVCOL_SPC_BT470BG, AVCOL_SPC_BT709, AVCOL_SPC_BT2020_NCL, AVCOL_SPC_SMPTE240M}) {
        SCOPED_TRACE(::testing::Message() << av_color_space_name(matrix) << ", " << threads << " threads");
        expectAsWhole(view, whole, direct, h::media::Colour{matrix, AVCOL_PRI_BT709}, threads);
        threads = 4 - threads;
    }
    h::deleteImage(whole);
    h::deleteImage(direct);
}

// The fast row conversion against its plain form: random pixels of every width from 1 to 67
// and the animation's 3840, at each of four byte offsets, writing nothing outside the row and
// leaving its input as it was.
TEST_F(BandedScaleTest, FastRgbaRowIsItsPlainFormsBytes)
{
    constexpr size_t kGuard = 64;
    const auto weights = h::media::rgbWeights(SWS_CS_ITU709);
    std::vector<int> widths;
    for (int w = 1; w <= 67; ++w)
        widths.push_back(w);
    widths.push_back(3840);
    for (int width : widths) {
        for (size_t offset = 0; offset < 4; ++offset) {
            SCOPED_TRACE(testing::Message() << "width " << width << ", offset " << offset);
            const size_t bytes = 4 * static_cast<size_t>(width);
            std::vector<uint8_t> in(bytes + offset), fast(bytes + offset + 2 * kGuard, 0xA5);
            std::vector<uint8_t> plain(fast);
            fill(in.data(), in.size());
            const std::vector<uint8_t> given(in);
            h::media::rgbaToPixel32Row(in.data() + offset, fast.data() + kGuard + offset, width, weights);
            h::media::rgbaToPixel32RowPlain(in.data() + offset, plain.data() + kGuard + offset, width, weights);
            EXPECT_EQ(fast, plain);  // guard bytes included
            EXPECT_EQ(in, given);
        }
    }
}

}  // namespace
}  // namespace orvane::test
