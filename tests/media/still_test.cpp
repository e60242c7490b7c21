// Stills through txGetOpImage: the generated default pool and pictures of every kind made here.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>
#include <string>

#include "orvanehost/control.hpp"
#include "orvanehost/pool.hpp"
#include "host/txlib.h"
#include "media_files.hpp"

extern "C" {
#include <libavutil/common.h>
#include <libavutil/pixdesc.h>
}

namespace orvane::test {
namespace {
namespace fs = std::filesystem;
namespace h = orvane::host;

// The still as a picture (type 1 asked for: grey files come in their own grey type).
OpImage* stillAt(const std::string& poolPath, int32_t type = OP_TYPE_PIXEL32)
{
    const TxPrefs prefs = h::makePrefs(poolPath).value();
    return txGetOpImage(&prefs, type, 1);
}

using DefaultPoolTest = MediaTest;

TEST_F(DefaultPoolTest, DefaultMaskIsASixteenBitHorizontalRamp)
{
    OpImage* mask = stillAt("/imagepool/alpha/sys/linear_h.png");
    ASSERT_NE(nullptr, mask) << logText();
    EXPECT_EQ(OP_TYPE_GREY16, mask->type);
    EXPECT_EQ(1920, mask->width);
    EXPECT_EQ(1080, mask->height);
    EXPECT_EQ(0, grey16At(mask, 0, 0));
    EXPECT_EQ(65535, grey16At(mask, 1919, 1079));
    // 1919 steps over 65535 values: every column rises by 34 or 35, rows are equal.
    for (int x = 1; x < 1920; ++x) {
        const int step = grey16At(mask, x, 0) - grey16At(mask, x - 1, 0);
        ASSERT_TRUE(step == 34 || step == 35) << "column " << x << " step " << step;
        ASSERT_EQ(grey16At(mask, x, 0), grey16At(mask, x, 1079)) << "column " << x;
    }
    h::deleteImage(mask);
}

TEST_F(DefaultPoolTest, EveryLibraryMaskSpansTheFullRange)
{
    const char* names[] = {"linear_h", "linear_h_rev", "linear_v", "linear_v_rev", "diagonal",
                           "diagonal_up", "barn_door_v", "barn_door_h", "box", "circle", "clock",
                           "random_dissolve", "clouds", "ripple", "petals", "smoke"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        OpImage* mask = stillAt(std::string("/imagepool/alpha/sys/") + name + ".png");
        ASSERT_NE(nullptr, mask) << logText();
        EXPECT_EQ(OP_TYPE_GREY16, mask->type);
        EXPECT_EQ(1920, mask->width);
        EXPECT_EQ(1080, mask->height);
        uint16_t low = 65535;
        uint16_t high = 0;
        for (int y = 0; y < mask->height; ++y) {
            for (int x = 0; x < mask->width; ++x) {
                low = std::min(low, grey16At(mask, x, y));
                high = std::max(high, grey16At(mask, x, y));
            }
        }
        EXPECT_EQ(0, low);
        EXPECT_EQ(65535, high);
        h::deleteImage(mask);
    }
}

class PictureTest : public MediaTest {
protected:
    void SetUp() override
    {
        MediaTest::SetUp();
        fs::create_directories(folder / "imagepool");
        ASSERT_TRUE(h::setPoolRoot(folder.path()));
    }
    TempFolder folder;
};

TEST_F(PictureTest, GreyPicturesKeepTheirSamples)
{
    ASSERT_TRUE(writePng(folder / "imagepool/grey16.png", 7, 3, AV_PIX_FMT_GRAY16BE, [](AVFrame* f) {
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 7; ++x) {
                const uint16_t v = static_cast<uint16_t>(0x1234 * (x + 1) + 0x0101 * y);
                f->data[0][y * f->linesize[0] + 2 * x] = static_cast<uint8_t>(v >> 8);
                f->data[0][y * f->linesize[0] + 2 * x + 1] = static_cast<uint8_t>(v);
            }
        }
    }));
    ASSERT_TRUE(writePng(folder / "imagepool/grey8.png", 5, 2, AV_PIX_FMT_GRAY8, [](AVFrame* f) {
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 5; ++x) {
                f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(50 * x + y);
            }
        }
    }));
    OpImage* deep = stillAt("/imagepool/grey16.png");
    ASSERT_NE(nullptr, deep) << logText();
    EXPECT_EQ(OP_TYPE_GREY16, deep->type);
    EXPECT_EQ(1000, deep->aspect);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 7; ++x) {
            EXPECT_EQ(static_cast<uint16_t>(0x1234 * (x + 1) + 0x0101 * y), grey16At(deep, x, y))
                << "(" << x << ", " << y << ")";
        }
    }
    OpImage* shallow = stillAt("/imagepool/grey8.png");
    ASSERT_NE(nullptr, shallow) << logText();
    EXPECT_EQ(OP_TYPE_GREY8, shallow->type);
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(static_cast<uint32_t>(50 * x + 1), pixelAt(shallow, x, 1)) << "column " << x;
    }
    h::deleteImage(deep);
    h::deleteImage(shallow);
}

TEST_F(PictureTest, ColourBecomesVideoRangeWithAlphaInTheMatrixOfTheFormat)
{
    // Red, half transparent; white, opaque; black, transparent; blue. BT.601 in a standard
    // definition format, BT.709 in HD, whatever the picture's own size.
    struct Case {
        int frameHeight;
        int width, height;
        uint8_t r, g, b, a;
        HostPixel expected;
    };
    const Case cases[] = {
        {576, 16, 8, 255, 0, 0, 128, {128, 240, 90, 81}},
        {576, 16, 8, 255, 255, 255, 255, {255, 128, 128, 235}},
        {576, 16, 8, 0, 0, 0, 0, {0, 128, 128, 16}},
        {576, 1280, 720, 255, 0, 0, 128, {128, 240, 90, 81}},
        {1080, 16, 8, 255, 0, 0, 128, {128, 240, 102, 63}},
        {1080, 1280, 720, 0, 0, 255, 255, {255, 118, 240, 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frameHeight) + " lines, " + std::to_string(c.width) + "x" +
                     std::to_string(c.height) + " rgba " + std::to_string(c.r) + "," +
                     std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a));
        h::setFieldGeometry(c.frameHeight == 576 ? 720 : 1920, c.frameHeight / 2, 1000);
        ASSERT_TRUE(writePng(folder / "imagepool/colour.png", c.width, c.height, AV_PIX_FMT_RGBA,
                             [&](AVFrame* f) {
                                 for (int y = 0; y < c.height; ++y) {
                                     for (int x = 0; x < c.width; ++x) {
                                         uint8_t* p = f->data[0] + y * f->linesize[0] + 4 * x;
                                         p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
                                     }
                                 }
                             }));
        OpImage* image = stillAt("/imagepool/colour.png");
        ASSERT_NE(nullptr, image) << logText();
        EXPECT_EQ(OP_TYPE_PIXEL32, image->type);
        EXPECT_EQ(c.width, image->width);
        EXPECT_EQ(c.height, image->height);
        const HostPixel p = hostPixel(image, c.width / 2, c.height / 2);
        EXPECT_EQ(c.expected.alpha, p.alpha);
        EXPECT_NEAR(c.expected.y, p.y, 1);
        EXPECT_NEAR(c.expected.cb, p.cb, 1);
        EXPECT_NEAR(c.expected.cr, p.cr, 1);
        h::deleteImage(image);
    }
}

TEST_F(PictureTest, ColourPictureAskedForAsGreyIsItsLumaInTheFormatsWeights)
{
    // One pixel of each colour; a mask is asked for as 16-bit (8) or 8-bit (3) grey. Luma
    // weights: BT.601 (0.299, 0.587, 0.114) at 576 lines, BT.709 (0.2126, 0.7152, 0.0722) at
    // 1080.
    struct Case {
        int frameHeight;
        AVPixelFormat format;
        int32_t type;
        uint8_t r, g, b;
        int expected;
    };
    const Case cases[] = {
        {576, AV_PIX_FMT_RGB24, OP_TYPE_GREY16, 255, 0, 0, 19595},
        {576, AV_PIX_FMT_RGB24, OP_TYPE_GREY16, 0, 255, 0, 38469},
        {1080, AV_PIX_FMT_RGB24, OP_TYPE_GREY16, 255, 0, 0, 13933},
        {1080, AV_PIX_FMT_RGB24, OP_TYPE_GREY16, 0, 255, 0, 46871},
        {1080, AV_PIX_FMT_RGBA, OP_TYPE_GREY16, 0, 0, 255, 4732},
        {1080, AV_PIX_FMT_RGB24, OP_TYPE_GREY16, 255, 255, 255, 65535},
        {576, AV_PIX_FMT_RGB24, OP_TYPE_GREY8, 0, 0, 255, 29},
        {576, AV_PIX_FMT_RGB24, OP_TYPE_GREY8, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frameHeight) + " lines, type " + std::to_string(c.type) + ", rgb " +
                     std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b));
        h::setFieldGeometry(c.frameHeight == 576 ? 720 : 1920, c.frameHeight / 2, 1000);
        const int channels = c.format == AV_PIX_FMT_RGBA ? 4 : 3;
        ASSERT_TRUE(writePng(folder / "imagepool/mask.png", 8, 4, c.format, [&](AVFrame* f) {
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < 8; ++x) {
                    uint8_t* p = f->data[0] + y * f->linesize[0] + channels * x;
                    p[0] = c.r, p[1] = c.g, p[2] = c.b;
                    if (channels == 4) {
                        p[3] = 0;  // alpha plays no part in a mask's grey
                    }
                }
            }
        }));
        OpImage* mask = stillAt("/imagepool/mask.png", c.type);
        ASSERT_NE(nullptr, mask) << logText();
        ASSERT_EQ(c.type, mask->type);
        EXPECT_EQ(8, mask->width);
        EXPECT_EQ(4, mask->height);
        const int got = c.type == OP_TYPE_GREY16 ? grey16At(mask, 5, 2) : h::rowPointer(mask, 2)[5];
        EXPECT_NEAR(c.expected, got, c.type == OP_TYPE_GREY16 ? 2 : 0);
        h::deleteImage(mask);
    }
}

TEST_F(PictureTest, OtherPictureFormatsDecode)
{
    struct Case {
        const char* file;
        AVCodecID codec;
        AVPixelFormat format;
        int32_t type;
    };
    const Case cases[] = {
        {"deep.tif", AV_CODEC_ID_TIFF, AV_PIX_FMT_GRAY16LE, OP_TYPE_GREY16},
        {"colour.tif", AV_CODEC_ID_TIFF, AV_PIX_FMT_RGB24, OP_TYPE_PIXEL32},
        {"photo.jpg", AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P, OP_TYPE_PIXEL32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Mid grey everywhere: 128 in every byte of every plane.
        ASSERT_TRUE(writePicture(folder / "imagepool" / c.file, c.codec, 32, 16, c.format, [](AVFrame* f) {
            const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
            for (int p = 0; p < 4 && f->data[p]; ++p) {
                const int rows = p == 0 ? f->height : AV_CEIL_RSHIFT(f->height, desc->log2_chroma_h);
                std::memset(f->data[p], 128, static_cast<size_t>(f->linesize[p]) * rows);
            }
        }));
        OpImage* image = stillAt(std::string("/imagepool/") + c.file);
        ASSERT_NE(nullptr, image) << logText();
        EXPECT_EQ(c.type, image->type);
        EXPECT_EQ(32, image->width);
        EXPECT_EQ(16, image->height);
        if (c.type == OP_TYPE_PIXEL32) {
            const HostPixel p = hostPixel(image, 10, 10);
            EXPECT_EQ(255, p.alpha);
            EXPECT_NEAR(128, p.cb, 2);
            EXPECT_NEAR(128, p.cr, 2);
        }
        h::deleteImage(image);
    }
}

// A TIFF of 16-bit CMYK samples (photometric interpretation 5), one row of `pixels` (C, M, Y, K
// each), uncompressed, in the byte order asked for. FFmpeg's encoder writes no CMYK, so the
// bytes are laid out here.
std::string cmykTiff(const std::vector<std::array<uint16_t, 4>>& pixels, bool bigEndian)
{
    std::string out;
    auto put16 = [&](uint32_t v) {
        out += static_cast<char>(bigEndian ? v >> 8 : v & 0xFF);
        out += static_cast<char>(bigEndian ? v & 0xFF : v >> 8);
    };
    auto put32 = [&](uint32_t v) {
        if (bigEndian) {
            put16(v >> 16);
            put16(v & 0xFFFF);
        } else {
            put16(v & 0xFFFF);
            put16(v >> 16);
        }
    };
    const uint32_t width = static_cast<uint32_t>(pixels.size());
    const uint32_t dataBytes = width * 8;
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    constexpr uint32_t kEntries = 10;
    const uint32_t bitsAt = 8 + 2 + kEntries * 12 + 4;
    const uint32_t dataAt = bitsAt + 8;
    const Entry entries[kEntries] = {
        {256, 3, 1, width}, {257, 3, 1, 1},      {258, 3, 4, bitsAt}, {259, 3, 1, 1},
        {262, 3, 1, 5},     {273, 4, 1, dataAt}, {277, 3, 1, 4},      {278, 3, 1, 1},
        {279, 4, 1, dataBytes}, {284, 3, 1, 1},
    };
    out += bigEndian ? "MM" : "II";
    put16(42);
    put32(8);
    put16(kEntries);
    for (const Entry& e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        if (e.type == 3 && e.count == 1) {
            put16(e.value);
            put16(0);
        } else {
            put32(e.value);
        }
    }
    put32(0);
    for (int i = 0; i < 4; ++i) {
        put16(16);
    }
    for (const auto& p : pixels) {
        for (uint16_t v : p) {
            put16(v);
        }
    }
    return out;
}

TEST_F(PictureTest, SixteenBitCmykTiffReadsAsTheColoursItPrints)
{
    // White paper, full black, full cyan, and a mixture; each colour is (1 - ink)(1 - black).
    const std::vector<std::array<uint16_t, 4>> cmyk = {
        {0, 0, 0, 0}, {0, 0, 0, 65535}, {65535, 0, 0, 0}, {32768, 16384, 0, 32768}};
    // The same colours as 16-bit RGB, opaque: what the CMYK file must read as.
    ASSERT_TRUE(writePng(folder / "imagepool" / "rgb.png", 4, 1, AV_PIX_FMT_RGBA64BE, [&](AVFrame* f) {
        for (size_t x = 0; x < cmyk.size(); ++x) {
            const double paper = 1.0 - cmyk[x][3] / 65535.0;
            for (int c = 0; c < 4; ++c) {
                const double v = c == 3 ? 65535.0 : (65535.0 - cmyk[x][c]) * paper;
                const auto sample = static_cast<uint16_t>(std::lround(v));
                f->data[0][8 * x + 2 * c] = static_cast<uint8_t>(sample >> 8);
                f->data[0][8 * x + 2 * c + 1] = static_cast<uint8_t>(sample & 0xFF);
            }
        }
    }));
    OpImage* expected = stillAt("/imagepool/rgb.png");
    ASSERT_NE(nullptr, expected) << logText();
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        writeBytes(folder / "imagepool" / "cmyk.tif", cmykTiff(cmyk, bigEndian));
        OpImage* image = stillAt("/imagepool/cmyk.tif");
        ASSERT_NE(nullptr, image) << logText();
        EXPECT_TRUE(sameImage(expected, image));
        h::deleteImage(image);
    }
    h::deleteImage(expected);
}

TEST_F(PictureTest, StillAspectComesFromThePicturesPixelAspect)
{
    // A picture without a pixel aspect has square pixels.
    ASSERT_TRUE(writePng(folder / "imagepool/square.png", 4, 4, AV_PIX_FMT_GRAY8, [](AVFrame* f) {
        std::memset(f->data[0], 0, static_cast<size_t>(f->linesize[0]) * 4);
    }));
    OpImage* image = stillAt("/imagepool/square.png");
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(1000, image->aspect);
    h::deleteImage(image);
}

// An uncompressed 8-bit grey TGA, rows stored top first (descriptor bit 5), as laid out by hand:
// the 18-byte header, then the samples.
std::string greyTga(int width, int height, const std::vector<uint8_t>& samples)
{
    std::string out(18, '\0');
    out[2] = 3;  // grey, uncompressed
    out[12] = static_cast<char>(width & 0xFF);
    out[13] = static_cast<char>(width >> 8);
    out[14] = static_cast<char>(height & 0xFF);
    out[15] = static_cast<char>(height >> 8);
    out[16] = 8;
    out[17] = 0x20;
    out.append(samples.begin(), samples.end());
    return out;
}

TEST_F(PictureTest, TgaStillsDecodeFromTheOpenedFileAlone)
{
    // Run-length coded grey from FFmpeg's encoder, and hand-laid uncompressed grey: the samples
    // exactly, type 3; colour with alpha: type 1 with its alpha.
    ASSERT_TRUE(writePicture(folder / "imagepool/coded.TGA", AV_CODEC_ID_TARGA, 7, 3, AV_PIX_FMT_GRAY8,
                             [](AVFrame* f) {
                                 for (int y = 0; y < 3; ++y)
                                     for (int x = 0; x < 7; ++x)
                                         f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(x < 4 ? 9 : 30 * x + y);
                             }));
    writeBytes(folder / "imagepool/plain.tga", greyTga(3, 2, {1, 2, 3, 250, 251, 252}));
    for (const char* name : {"/imagepool/coded.TGA", "/imagepool/plain.tga"}) {
        SCOPED_TRACE(name);
        const TxPrefs prefs = h::makePrefs(name).value();
        OpImage* image = txGetOpImage(&prefs, OP_TYPE_GREY8, 1);
        ASSERT_NE(nullptr, image) << logText();
        EXPECT_EQ(OP_TYPE_GREY8, image->type);
        EXPECT_EQ(1000, image->aspect);
        const bool coded = std::string(name).find("coded") != std::string::npos;
        ASSERT_EQ(coded ? 7 : 3, image->width);
        ASSERT_EQ(coded ? 3 : 2, image->height);
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                const int expected = coded ? (x < 4 ? 9 : 30 * x + y) : (y == 0 ? 1 + x : 250 + x);
                EXPECT_EQ(expected, h::rowPointer(image, y)[x]) << "at " << x << "," << y;
            }
        }
        h::deleteImage(image);
    }

    ASSERT_TRUE(writePicture(folder / "imagepool/colour.tga", AV_CODEC_ID_TARGA, 6, 4, AV_PIX_FMT_BGRA,
                             [](AVFrame* f) {
                                 for (int y = 0; y < 4; ++y)
                                     for (int x = 0; x < 6; ++x) {
                                         uint8_t* p = f->data[0] + y * f->linesize[0] + 4 * x;
                                         p[0] = p[1] = p[2] = 128;
                                         p[3] = 200;
                                     }
                             }));
    OpImage* image = stillAt("/imagepool/colour.tga");
    ASSERT_NE(nullptr, image) << logText();
    EXPECT_EQ(OP_TYPE_PIXEL32, image->type);
    const HostPixel p = hostPixel(image, 5, 3);
    EXPECT_EQ(200, p.alpha);
    EXPECT_NEAR(128, p.cb, 1);
    EXPECT_NEAR(128, p.cr, 1);
    h::deleteImage(image);
}

TEST_F(PictureTest, DamagedTgaFailsWithTheFileNamed)
{
    ASSERT_TRUE(writePicture(folder / "imagepool/whole.tga", AV_CODEC_ID_TARGA, 16, 16, AV_PIX_FMT_BGR24,
                             [](AVFrame* f) {
                                 for (int y = 0; y < 16; ++y)
                                     for (int x = 0; x < 48; ++x)
                                         f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(x * 7 + y * 13);
                             }));
    const std::string coded = readBytes(folder / "imagepool/whole.tga");
    ASSERT_GT(coded.size(), 40u);
    const std::string plain = greyTga(4, 4, std::vector<uint8_t>(16, 77));
    std::string badType = plain;
    badType[2] = 7;
    std::string zeroWidth = plain;
    zeroWidth[12] = 0;
    std::string badDepth = plain;
    badDepth[16] = 12;
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty.tga", ""},
        {"header_only.tga", plain.substr(0, 18)},
        {"plain_cut.tga", plain.substr(0, plain.size() - 1)},
        {"coded_cut.tga", coded.substr(0, coded.size() / 2)},
        {"unknown_type.tga", badType},
        {"zero_width.tga", zeroWidth},
        {"odd_depth.tga", badDepth},
        {"png_named_tga.tga", readBytes(folder / "imagepool/whole.tga").replace(0, 8, "\x89PNG\r\n\x1a\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(folder / "imagepool" / c.name, c.bytes);
        h::clearLogs();
        OpImage* image = stillAt(std::string("/imagepool/") + c.name);
        EXPECT_EQ(nullptr, image);
        if (image != nullptr) h::deleteImage(image);
        EXPECT_TRUE(loggedAll({"txGetOpImage", c.name})) << logText();
    }
}

}  // namespace
}  // namespace orvane::test
