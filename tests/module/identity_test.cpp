// Bit identity of the operator's output across builds and platforms: a fixed table of renders
// through the loaded module, every delivered field hashed (64-bit FNV-1a over its visible bytes,
// row by row, never the row padding) and compared with the hashes committed in
// tests/module/identity_fields.txt. The same file serves every build (release and dev on Linux
// x86-64, the 32-bit Windows build under wine), so any difference in the arithmetic — x87
// intermediates, a contraction into FMA, a scaler path chosen by the CPU, a parallel loop that
// depends on its schedule — fails here, naming the case, the field and both hashes. Each case
// runs at one and at four OpenMP threads, which must agree.
//
// Inputs, masks and animation frames are made here from integer pixel functions (gradients with
// a hash mixed in, and pixels that are the raw hash, so every bit of every channel varies) and
// handed to the host as in-memory media: no decoder takes part.
//
// Regenerating the file (from the release build, all cases in one process; the run then fails
// with "wrote ..., not compared", so it can never pass in that mode):
//   ORVANE_IDENTITY_WRITE=$PWD/tests/module/identity_fields.txt
//       build/release/tests/test_module --gtest_filter='identity/*'
// (one command line, from the source folder).
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "orvanehost/pool.hpp"
#include "support/operator_harness.hpp"

namespace {

using namespace orvane;

constexpr const char* kMaskPath = "/imagepool/alpha/sys/linear_h.png";
constexpr const char* kAnimPath = "/animpool/anim/halcyone/halcyone_4k_01-v.mp4";
constexpr uint32_t kDuration = 50;  // fields: one second of PAL or 1080i50

// 64-bit FNV-1a, fed byte by byte: the same on every platform whatever its word size or order.
class Fnv1a {
public:
    void add(const uint8_t* bytes, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            hash_ = (hash_ ^ bytes[i]) * 0x100000001B3ull;
        }
    }
    uint64_t value() const { return hash_; }

private:
    uint64_t hash_ = 0xCBF29CE484222325ull;
};

std::string hexText(uint64_t value)
{
    static const char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) text[size_t(i)] = digits[value & 0xF];
    return text;
}

using test::mix;

// A gradient across the image plus up to ±32 of hash, wrapping at 256: smooth enough for the
// scaler's filters to matter, rough enough that the low bits vary everywhere.
uint8_t ramp(int along, int length, uint32_t noise, int offset)
{
    return uint8_t(along * 256 / length + int(noise & 63u) - 32 + offset);
}

// Input field pixels (byte 0 alpha, 1 Cr, 2 Cb, 3 Y); one pixel in eight is the raw hash.
uint32_t inputPixel(int input, uint32_t position, int x, int y, int width, int height)
{
    const uint32_t h = mix(uint32_t(input) + 1, position, uint32_t(x), uint32_t(y));
    if (h >> 29 == 0) return mix(h, 3, 5, 7);
    const uint8_t luma = ramp(input == 0 ? x : width - 1 - x, width, h, 0);
    const uint8_t cb = ramp(y, height, h >> 6, 40 * input);
    const uint8_t cr = ramp(x + y, width + height, h >> 12, int(position));
    const uint8_t alpha = ramp(x ^ y, 2 * width, h >> 18, 7 * int(position));
    return test::pixel(luma, cb, cr, alpha);
}

// Animation pixels: colours as above, alpha a clamped diagonal ramp with noise, so whole areas
// are transparent or opaque and the rest spans every level; one pixel in eight is the raw hash.
uint32_t animPixel(int frame, int x, int y, int width, int height)
{
    const uint32_t h = mix(0xA11u, uint32_t(frame), uint32_t(x), uint32_t(y));
    if (h >> 29 == 0) return mix(h, 11, 13, 17);
    const int level = (x + y) * 400 / (width + height) - 72 + int((h >> 20) & 31u) - 16;
    const auto alpha = uint8_t(std::clamp(level, 0, 255));
    return test::pixel(ramp(x, width, h, 16 * frame), ramp(y, height, h >> 6, 0),
                       ramp(width - x + y, width + height, h >> 12, 5 * frame), alpha);
}

// Mask samples: a horizontal ramp over the whole range (as the default mask) with noise, so the
// wipe's band crosses the frame and its edges land on every kind of value; one sample in sixteen
// is the raw hash.
uint16_t maskSample(int x, int y, int width, int bits)
{
    const uint32_t h = mix(0x3A5Cu, uint32_t(bits), uint32_t(x), uint32_t(y));
    const int top = (1 << bits) - 1;
    if (h >> 28 == 0) return uint16_t(uint32_t(mix(h, 1, 2, 3)) & uint32_t(top));
    const int noise = int(h & 0xFFFu) - 2048;
    const int level = int(int64_t(x) * top / (width - 1)) + (bits == 16 ? noise : noise / 128);
    return uint16_t(std::clamp(level, 0, top));
}

// A tracked image of the host's current row padding, pixel (x, y) from f (a word as in
// test::pixel for type 1, a sample for the grey types).
template <typename F>
OpImage* makeImage(int width, int height, int32_t type, F&& f)
{
    OpImage* image = host::newImage(width, height, type);
    if (image == nullptr) {
        ADD_FAILURE() << "newImage(" << width << ", " << height << ", " << type << ") failed";
        return nullptr;
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* row = host::rowPointer(image, y);
        for (int x = 0; x < width; ++x) {
            const uint32_t value = f(x, y);
            if (type == OP_TYPE_PIXEL32) {
                for (int c = 0; c < 4; ++c) row[4 * x + c] = uint8_t(value >> (8 * c));
            } else if (type == OP_TYPE_GREY16) {
                const auto sample = uint16_t(value);
                std::memcpy(row + 2 * x, &sample, 2);
            } else {
                row[x] = uint8_t(value);
            }
        }
    }
    return image;
}

// How the animation frame lands on the frame-sized canvas.
enum class Fit {
    Cover,    // scaled past the frame on one side (a 16:9 frame over a frame that is not)
    Borders,  // smaller than the frame on one side: transparent borders remain
    Exact,    // exactly the frame
};

struct Case {
    const char* id;
    const char* format;  // "pal" (bottom field first) or "1080i50" (top field first)
    uint32_t mode;       // 0 crossfade, 1 wipe
    int32_t softness;
    int padding;         // row padding of every host image: the input fields' rows too
    int maskBits;        // 16: type 8 mask, 8: type 3 mask
    int maskWidth, maskHeight;  // 0: the frame size
    int animWidth, animHeight;
    int16_t animAspect;
    int animFrames;      // at least 25 without stretch: position 48 shows frame 24
    bool stretch;        // the animation spread over the transition (timing option 0)
    Fit fit;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.id; }

// Every item once at least: both modes; softness 0, 10 and 100; both formats and field orders;
// padded rows; 16-bit and 8-bit masks at the frame size and scaled up and down; animations that
// cover, leave borders or fit exactly, smaller, larger and of the frame's own size, square and
// anamorphic pixels; stretch on and off (with fewer and with more frames than frames of
// transition).
const Case kCases[] = {
    // PAL: 720x576 at pixel aspect 0.938, a 4:3 frame.
    {"PalCrossfadeWideAnimationCovers", "pal", 0, 0, 0, 16, 0, 0, 480, 270, 1000, 25, false,
     Fit::Cover},
    {"PalCrossfadePaddedSquarePixelFourByThree", "pal", 0, 10, 12, 8, 0, 0, 320, 240, 1000, 7,
     true, Fit::Exact},
    {"PalHardWipe16BitMask", "pal", 1, 0, 0, 16, 0, 0, 480, 270, 1000, 25, false, Fit::Cover},
    {"PalWipeSoft10PaddedScaledUp8BitMaskSquareAnimation", "pal", 1, 10, 8, 8, 360, 288, 288, 288,
     1000, 40, true, Fit::Borders},
    {"PalWipeSoft100ScaledDown16BitMaskAnamorphicAnimation", "pal", 1, 100, 0, 16, 1000, 800, 720,
     576, 703, 9, true, Fit::Cover},
    {"PalWipeSoft10PaddedAnimationLargerThanFrame", "pal", 1, 10, 4, 16, 0, 0, 1280, 720, 1000, 5,
     true, Fit::Cover},
    // 1080i50: 1920x1080 at square pixels, a 16:9 frame: a 16:9 animation never needs cover.
    {"HdCrossfadeWideAnimationScaledUp", "1080i50", 0, 0, 0, 16, 0, 0, 640, 360, 1000, 25, false,
     Fit::Exact},
    {"HdCrossfadePadded8BitMaskPillarbox", "1080i50", 0, 10, 16, 8, 0, 0, 640, 480, 1000, 6, true,
     Fit::Borders},
    {"HdHardWipeScaledDown8BitMask", "1080i50", 1, 0, 0, 8, 960, 540, 640, 360, 1000, 6, true,
     Fit::Exact},
    {"HdWipeSoft10PaddedScaled16BitMaskFourByThree", "1080i50", 1, 10, 12, 16, 1280, 720, 512,
     384, 1000, 25, false, Fit::Borders},
    {"HdWipeSoft100AnimationOfFrameSize", "1080i50", 1, 100, 0, 16, 0, 0, 1920, 1080, 1000, 3,
     true, Fit::Exact},
    {"HdCrossfadeLetterbox", "1080i50", 0, 100, 0, 16, 0, 0, 956, 400, 1000, 25, false,
     Fit::Borders},
};

// Start, middle and end of the transition, each as both fields of its frame (the second field
// reuses the first one's animation frame, as a host renders them).
constexpr uint32_t kPositions[] = {0, 1, 24, 25, 48, 49};

using test::TimingOption;

// One delivered field: its size and the hash of its visible bytes.
struct FieldHash {
    int width = 0;
    int height = 0;
    uint64_t hash = 0;
};

// "<case> <position> <width>x<height> <hash>", the file's line for one field.
std::string lineFor(const std::string& id, uint32_t position, const FieldHash& field)
{
    return id + " " + std::to_string(position) + " " + std::to_string(field.width) + "x" +
           std::to_string(field.height) + " " + hexText(field.hash);
}

std::filesystem::path committedFile()
{
    return std::filesystem::path(ORVANE_SOURCE_DIR) / "tests" / "module" / "identity_fields.txt";
}

// The committed lines by case (comments and blank lines skipped), read once.
struct CommittedHashes {
    bool read = false;
    std::map<std::string, std::vector<std::string>> byCase;
};

const CommittedHashes& committedHashes()
{
    static const CommittedHashes hashes = [] {
        CommittedHashes out;
        std::ifstream in(committedFile());
        out.read = static_cast<bool>(in);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();  // a CRLF checkout
            if (line.empty() || line[0] == '#') continue;
            out.byCase[line.substr(0, line.find(' '))].push_back(line);
        }
        return out;
    }();
    return hashes;
}

// The regeneration target, or empty when the test compares.
std::string writeTarget()
{
    const char* path = std::getenv("ORVANE_IDENTITY_WRITE");
    return path != nullptr ? path : "";
}

// In write mode the lines of every case of this process, by case, until the last case writes
// them out.
std::map<std::string, std::vector<std::string>>& computedLines()
{
    static std::map<std::string, std::vector<std::string>> lines;
    return lines;
}

// Writes every case's lines in table order; false (with the cause) unless each case ran and
// passed its own checks.
bool writeHashFile(const std::string& path, std::string& message)
{
    const auto& lines = computedLines();
    std::vector<std::string> missing;
    for (const Case& c : kCases) {
        if (lines.count(c.id) == 0) missing.push_back(c.id);
    }
    if (!missing.empty()) {
        message = "not written: " + std::to_string(missing.size()) +
                  " case(s) did not run in this process or failed (first: " +
                  missing[0] + "); run every identity case at once";
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "# Hashes of the fields of tests/module/identity_test.cpp: case, position, field size,\n"
           "# 64-bit FNV-1a of the visible bytes. Made by the Linux release build; see the\n"
           "# test's first comment to regenerate.\n";
    size_t count = 0;
    for (const Case& c : kCases) {
        for (const std::string& line : lines.at(c.id)) {
            out << line << '\n';
            ++count;
        }
    }
    out.close();
    if (!out) {
        message = "cannot write " + path;
        return false;
    }
    message = "wrote " + path + " (" + std::to_string(count) + " fields), not compared";
    return true;
}

uint32_t flagsAt(uint32_t position)
{
    // The host's field order decides which field of a frame comes first; the second-field flag
    // marks the field of the odd rows, as the command-line host sets it.
    const bool first = (position & 1u) == 0;
    const bool oddRows = host::topFieldFirst() ? !first : first;
    return oddRows ? OP_FLAG_SECOND_FIELD : 0u;
}

// The size the animation frame was scaled to: the destination of the run's first opScaleImage.
std::optional<std::pair<int, int>> scaledAnimationSize()
{
    for (const host::CallRecord& call : host::calls()) {
        if (call.service != "opScaleImage") continue;
        int width = 0, height = 0;
        if (std::sscanf(call.arguments.c_str(), "%*s (%*dx%*d type %*d), %*s (%dx%d", &width,
                        &height) == 2) {
            return std::pair{width, height};
        }
    }
    return std::nullopt;
}

class FieldHashTest : public test::OperatorTest, public ::testing::WithParamInterface<Case> {
protected:
    void TearDown() override
    {
        host::setRowPadding(0);
        test::OperatorTest::TearDown();
    }

    // The inputs as field sources, the mask and the clip as in-memory media under the default
    // paths, all at the case's row padding.
    void addMedia(const Case& c)
    {
        const int frameWidth = host::fieldWidth();
        const int frameHeight = 2 * host::fieldHeight();
        for (int input = 0; input < 2; ++input) {
            host::setFieldSource(input, host::makeFieldSource([input](uint32_t position) {
                const int w = host::fieldWidth(), h = host::fieldHeight();
                return makeImage(w, h, OP_TYPE_PIXEL32, [&](int x, int y) {
                    return inputPixel(input, position, x, y, w, h);
                });
            }));
        }

        const int maskWidth = c.maskWidth != 0 ? c.maskWidth : frameWidth;
        const int maskHeight = c.maskHeight != 0 ? c.maskHeight : frameHeight;
        const int32_t maskType = c.maskBits == 16 ? OP_TYPE_GREY16 : OP_TYPE_GREY8;
        OpImage* mask = makeImage(maskWidth, maskHeight, maskType, [&](int x, int y) {
            return maskSample(x, y, maskWidth, c.maskBits);
        });
        ASSERT_NE(nullptr, mask);
        host::addMemoryStill(kMaskPath, mask);

        std::vector<OpImage*> frames;
        for (int k = 0; k < c.animFrames; ++k) {
            OpImage* frame = makeImage(c.animWidth, c.animHeight, OP_TYPE_PIXEL32, [&](int x, int y) {
                return animPixel(k, x, y, c.animWidth, c.animHeight);
            });
            ASSERT_NE(nullptr, frame);
            frame->aspect = c.animAspect;
            frames.push_back(frame);
        }
        host::addMemoryClip(kAnimPath, std::move(frames));
    }

    // Open, the positions of kPositions, close, at the given team size; the delivered fields'
    // hashes in order.
    std::vector<FieldHash> renderAll(const Case& c, int threads)
    {
        auto hashes = std::make_shared<std::vector<FieldHash>>();
        host::setFieldSink([hashes](OpImage* field) {
            Fnv1a fnv;
            const size_t rowBytes = size_t(field->width) * 4;
            for (int y = 0; y < field->height; ++y) fnv.add(host::rowPointer(field, y), rowBytes);
            hashes->push_back({field->width, field->height, fnv.value()});
            host::deleteImage(field);
            return int32_t{0};
        });

        host::clearLogs();
        std::vector<uint8_t> record(OPE_SETTINGS_SIZE, 0);
        host::OperatorSession session(test::operatorModule(), record.data(), kDuration);
        // Command 4 with a sub-command that shows nothing: the record gets its defaults.
        EXPECT_EQ(0, session.settingsUi(2));
        std::memcpy(&record[4], &c.mode, 4);
        std::memcpy(&record[8], &c.softness, 4);

        const int previous = omp_get_max_threads();
        omp_set_num_threads(threads);
        EXPECT_EQ(0, session.open(0));
        host::clearCalls();
        for (uint32_t p : kPositions) {
            EXPECT_EQ(0, session.render(p, flagsAt(p))) << "position " << p;
        }
        EXPECT_EQ(0, session.close());
        omp_set_num_threads(previous);
        host::setFieldSink(nullptr);

        // A failure the operator logs (a missing frame, a mask it could not prepare) would make
        // the case render something other than what its name says.
        for (const host::LogRecord& r : host::logRecords()) {
            if (r.source == "src\\halcyone" || r.source == "src\\mask") {
                ADD_FAILURE() << "the operator logged location " << r.location << ": " << r.message;
            }
        }
        return *hashes;
    }

    // Checks that the animation landed on the canvas as the case says.
    void expectFit(const Case& c)
    {
        const std::optional<std::pair<int, int>> size = scaledAnimationSize();
        ASSERT_TRUE(size.has_value()) << "no opScaleImage of the animation was recorded";
        const int w = host::fieldWidth(), h = 2 * host::fieldHeight();
        const auto [dw, dh] = *size;
        const bool exact = dw == w && dh == h;
        const bool cover = (dw > w && dh >= h) || (dh > h && dw >= w);
        const bool borders = (dw < w && dh <= h) || (dh < h && dw <= w);
        const bool expected = c.fit == Fit::Exact ? exact : c.fit == Fit::Cover ? cover : borders;
        EXPECT_TRUE(expected) << "animation " << c.animWidth << "x" << c.animHeight << " scaled to "
                              << dw << "x" << dh << " on a " << w << "x" << h << " frame";
    }
};

TEST_P(FieldHashTest, EveryFieldMatchesTheCommittedHashAtOneAndFourThreads)
{
    const Case& c = GetParam();
    const host::VideoFormat* format = host::findVideoFormat(c.format);
    ASSERT_NE(nullptr, format) << c.format;
    host::useVideoFormat(*format);
    host::setRowPadding(c.padding);
    addMedia(c);
    TimingOption timing(c.stretch ? 0u : 1u);

    const std::vector<FieldHash> one = renderAll(c, 1);
    expectFit(c);
    const std::vector<FieldHash> four = renderAll(c, 4);
    ASSERT_EQ(std::size(kPositions), one.size()) << "fields delivered at 1 thread";
    ASSERT_EQ(std::size(kPositions), four.size()) << "fields delivered at 4 threads";

    std::vector<std::string> lines;
    for (size_t i = 0; i < one.size(); ++i) {
        lines.push_back(lineFor(c.id, kPositions[i], one[i]));
        EXPECT_EQ(lines.back(), lineFor(c.id, kPositions[i], four[i]))
            << "position " << kPositions[i] << ": 1 thread (expected) and 4 threads (actual) differ";
    }

    const std::string target = writeTarget();
    if (!target.empty()) {
        // A case that failed (threads disagree, a wrong fit, a logged failure) is not written.
        if (!HasFailure()) computedLines()[c.id] = lines;
        if (std::string(c.id) != kCases[std::size(kCases) - 1].id) {
            FAIL() << "ORVANE_IDENTITY_WRITE is set: hashes kept for " << target << ", not compared";
        }
        std::string message;
        writeHashFile(target, message);
        FAIL() << message;
    }

    const CommittedHashes& committed = committedHashes();
    ASSERT_TRUE(committed.read) << "cannot read " << committedFile().string();
    const auto found = committed.byCase.find(c.id);
    ASSERT_NE(committed.byCase.end(), found) << committedFile().string() << " has no line for " << c.id;
    const std::vector<std::string>& expected = found->second;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i >= expected.size()) {
            ADD_FAILURE() << c.id << " position " << kPositions[i] << ": no committed line, actual \""
                          << lines[i] << "\"";
        } else if (expected[i] != lines[i]) {
            ADD_FAILURE() << c.id << " position " << kPositions[i] << ": committed \"" << expected[i]
                          << "\", actual \"" << lines[i] << "\"";
        }
    }
    EXPECT_EQ(lines.size(), expected.size()) << "fields of " << c.id << " in the committed file";

    // The file holds no case the table has lost (checked once, by the table's last case).
    if (std::string(c.id) == kCases[std::size(kCases) - 1].id) {
        std::set<std::string> known;
        for (const Case& k : kCases) known.insert(k.id);
        for (const auto& [id, ignored] : committed.byCase) {
            EXPECT_EQ(1u, known.count(id)) << committedFile().string() << " names an unknown case " << id;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(identity, FieldHashTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.id; });

}  // namespace
