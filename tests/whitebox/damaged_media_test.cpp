// Damaged media: small valid pictures and clips, damaged by a seeded generator (bytes flipped,
// runs overwritten, cut short, chunks duplicated or removed, size fields set to huge values),
// go through every media service. Each call either fails the documented way (null, with a log
// record naming the file) or gives well-formed images; nothing stays open, nothing hangs.
//
// White-box: UndecodableFramesAreNotDecodedAgain reads the clip reader's decode and seek
// counters (FileClip); the other tests share its damaged files and go through the C ABI.
//
// ORVANE_FUZZ_CASES=n runs n cases instead of the default few hundred, ORVANE_FUZZ_FIRST=k
// starts at case k (a failure names its case, so one case can be run again alone), and
// ORVANE_FUZZ_VERBOSE=1 prints every case with its time and the process's peak memory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ffutil/ffmpeg.hpp"
#include "orvanehost/control.hpp"
#include "media/media_internal.hpp"
#include "orvanehost/pool.hpp"
#include "host/txlib.h"
#include "media_files.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
}

namespace orvane::test {
namespace {
namespace fs = std::filesystem;
namespace h = orvane::host;

using Bytes = std::string;

// SplitMix64: the same numbers on every platform and standard library.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1 (n > 0).
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }

private:
    uint64_t state_;
};

// Values written into size and count fields.
constexpr uint32_t kHugeValues[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x00FFFFFFu,
                                    0x0000FFFFu, 0x00007FFFu, 0x00010000u, 16000u,
                                    8192u,       0u,          1u};

void putBigEndian(Bytes& bytes, size_t at, uint32_t value, int width)
{
    for (int i = 0; i < width && at + static_cast<size_t>(i) < bytes.size(); ++i) {
        bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * (width - 1 - i)));
    }
}

void putLittleEndian(Bytes& bytes, size_t at, uint32_t value, int width)
{
    for (int i = 0; i < width && at + static_cast<size_t>(i) < bytes.size(); ++i) {
        bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
    }
}

bool isTagChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
}

// Where a four-character tag (an MP4/MOV box type, a PNG chunk type) starts, past offset 4.
std::vector<size_t> tagPositions(const Bytes& bytes)
{
    std::vector<size_t> found;
    for (size_t p = 4; p + 4 <= bytes.size(); ++p) {
        if (isTagChar(bytes[p]) && isTagChar(bytes[p + 1]) && isTagChar(bytes[p + 2]) &&
            isTagChar(bytes[p + 3]) && std::isalpha(static_cast<unsigned char>(bytes[p]))) {
            found.push_back(p);
        }
    }
    return found;
}

// Where a marker segment (0xFF followed by a marker code, as in JPEG) starts.
std::vector<size_t> markerPositions(const Bytes& bytes)
{
    std::vector<size_t> found;
    for (size_t p = 0; p + 9 < bytes.size(); ++p) {
        const auto code = static_cast<unsigned char>(bytes[p + 1]);
        if (static_cast<unsigned char>(bytes[p]) == 0xFF && code >= 0xC0 && code != 0xFF) {
            found.push_back(p);
        }
    }
    return found;
}

// Applies one random mutation to bytes and says what it did.
std::string mutate(Bytes& bytes, Random& random)
{
    if (bytes.empty()) {
        return "nothing to damage";
    }
    const size_t size = bytes.size();
    auto hugeValue = [&] { return kHugeValues[random.below(std::size(kHugeValues))]; };
    switch (random.below(9)) {
    case 0: {  // a few bytes flipped
        const size_t count = 1 + random.below(8);
        std::string what = "flip";
        for (size_t i = 0; i < count; ++i) {
            const size_t at = random.below(size);
            bytes[at] = static_cast<char>(bytes[at] ^ static_cast<char>(1 + random.below(255)));
            what += " " + std::to_string(at);
        }
        return what;
    }
    case 1: {  // a run overwritten with one value or with noise
        const size_t at = random.below(size);
        const size_t length = std::min(size - at, 1 + random.below(64));
        const int fill = static_cast<int>(random.below(4));  // 0x00, 0xFF, 0x80, noise
        for (size_t i = 0; i < length; ++i) {
            bytes[at + i] = fill == 0 ? '\0' : fill == 1 ? '\xFF' : fill == 2 ? '\x80'
                                                                   : static_cast<char>(random.next());
        }
        return "overwrite " + std::to_string(length) + " at " + std::to_string(at) + " with " +
               std::to_string(fill);
    }
    case 2: {  // cut short
        const size_t at = random.below(size);
        bytes.resize(at);
        return "truncate at " + std::to_string(at);
    }
    case 3: {  // a chunk duplicated somewhere
        const size_t from = random.below(size);
        const size_t length = std::min(size - from, 1 + random.below(std::max<size_t>(size / 4, 1)));
        const size_t to = random.below(size + 1);
        const Bytes chunk = bytes.substr(from, length);
        bytes.insert(to, chunk);
        return "duplicate " + std::to_string(length) + " from " + std::to_string(from) + " to " +
               std::to_string(to);
    }
    case 4: {  // a chunk removed
        const size_t from = random.below(size);
        const size_t length = std::min(size - from, 1 + random.below(std::max<size_t>(size / 4, 1)));
        bytes.erase(from, length);
        return "remove " + std::to_string(length) + " at " + std::to_string(from);
    }
    case 5:
    case 6: {  // the size in front of a tag, or one of the first fields after it, made huge
        const std::vector<size_t> tags = tagPositions(bytes);
        if (tags.empty()) {
            return "no tag";
        }
        const size_t tag = tags[random.below(tags.size())];
        // 0: the size before the tag; else a 16- or 32-bit field in the 40 bytes after it (the
        // picture sizes of a sample description, a chunk's first fields).
        const size_t field = random.below(21);
        const size_t at = field == 0 ? tag - 4 : tag + 2 + 2 * field;
        const int width = field == 0 || random.below(2) ? 4 : 2;
        const uint32_t value = hugeValue();
        const bool twice = random.below(2) != 0;  // a width and its height, say
        putBigEndian(bytes, at, value, width);
        if (twice) {
            putBigEndian(bytes, at + static_cast<size_t>(width), value, width);
        }
        return "field at +" + std::to_string(at - tag) + " of tag " + bytes.substr(tag, 4) +
               " at " + std::to_string(tag) + " = " + std::to_string(value) + " (" +
               std::to_string(width * 8) + " bit" + (twice ? ", twice)" : ")");
    }
    case 7: {  // a 16-bit field of a marker segment (lengths, picture sizes) made huge
        const std::vector<size_t> markers = markerPositions(bytes);
        if (markers.empty()) {
            return "no marker";
        }
        const size_t marker = markers[random.below(markers.size())];
        const size_t at = marker + 2 + random.below(8);
        const uint32_t value = hugeValue();
        putBigEndian(bytes, at, value, 2);
        return "marker field at " + std::to_string(at) + " = " + std::to_string(value & 0xFFFF);
    }
    default: {  // a huge value at any place in the first 512 bytes, either byte order
        const size_t at = random.below(std::min<size_t>(size, 512));
        const int width = random.below(2) ? 4 : 2;
        const uint32_t value = hugeValue();
        const bool little = random.below(2) != 0;
        if (little) {
            putLittleEndian(bytes, at, value, width);
        } else {
            putBigEndian(bytes, at, value, width);
        }
        return "value " + std::to_string(value) + " (" + std::to_string(width * 8) + " bit " +
               (little ? "LE" : "BE") + ") at " + std::to_string(at);
    }
    }
}

// One to three mutations; their description.
std::string damage(Bytes& bytes, uint64_t seed)
{
    Random random(seed);
    const size_t count = 1 + random.below(3);
    std::string what;
    for (size_t i = 0; i < count; ++i) {
        what += (i ? "; " : "") + mutate(bytes, random);
    }
    return what;
}

size_t envCount(const char* name, size_t fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text) {
        return fallback;
    }
    return static_cast<size_t>(std::strtoull(text, nullptr, 10));
}

// Aborts with the case named when one case runs far longer than any should (a loop in the
// decoder): a hang then says which input caused it instead of only timing out.
class HangGuard {
public:
    explicit HangGuard(std::chrono::seconds limit) : limit_(limit), thread_([this] { watch(); }) {}
    ~HangGuard()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void start(const std::string& what)
    {
        std::lock_guard lock(mutex_);
        what_ = what;
        ++generation_;
        wake_.notify_all();
    }

private:
    void watch()
    {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            const uint64_t generation = generation_;
            if (!wake_.wait_for(lock, limit_, [&] { return stop_ || generation_ != generation; })) {
                std::fprintf(stderr, "damaged media: no progress for %lld s in %s\n",
                             static_cast<long long>(limit_.count()), what_.c_str());
                std::abort();
            }
        }
    }
    std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    uint64_t generation_ = 0;
    std::string what_ = "(setting up)";
    std::thread thread_;
};

struct Base {
    std::string name;  // file name in the pool's media folder; its extension picks the reader
    bool clip;
    Bytes bytes;
};

// A small picture or clip with content that varies over the picture and from frame to frame.
void fillFrame(AVFrame* f, int index)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(f->format));
    for (int p = 0; p < planes; ++p) {
        const bool chroma = (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
        const int rows = chroma ? AV_CEIL_RSHIFT(f->height, desc->log2_chroma_h) : f->height;
        for (int y = 0; y < rows; ++y) {
            uint8_t* row = f->data[p] + y * f->linesize[p];
            for (int x = 0; x < f->linesize[p]; ++x) {
                row[x] = static_cast<uint8_t>(40 + (x * 3 + y * 5 + index * 11 + p * 37) % 170);
            }
        }
    }
}

std::vector<Base> makeBases(const fs::path& folder)
{
    std::vector<Base> bases;
    auto picture = [&](const char* name, AVCodecID codec, AVPixelFormat format) {
        const fs::path file = folder / name;
        if (writePicture(file, codec, 24, 16, format, [](AVFrame* f) { fillFrame(f, 0); })) {
            bases.push_back({name, false, readBytes(file)});
        }
    };
    picture("grey8.png", AV_CODEC_ID_PNG, AV_PIX_FMT_GRAY8);
    picture("grey16.png", AV_CODEC_ID_PNG, AV_PIX_FMT_GRAY16BE);
    picture("rgba.png", AV_CODEC_ID_PNG, AV_PIX_FMT_RGBA);
    picture("photo.jpg", AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P);
    picture("colour.tif", AV_CODEC_ID_TIFF, AV_PIX_FMT_RGB24);

    auto clip = [&](const char* name, const char* container, AVCodecID codec, AVPixelFormat format,
                    int gop, int bFrames, int frames = 8) {
        ClipRecipe recipe;
        recipe.container = container;
        recipe.codec = codec;
        recipe.pixelFormat = format;
        recipe.width = 32;
        recipe.height = 18;
        recipe.frames = frames;
        recipe.gopSize = gop;
        recipe.bFrames = bFrames;
        const fs::path file = folder / name;
        if (writeClip(file, recipe, fillFrame)) {
            bases.push_back({name, true, readBytes(file)});
        }
    };
    clip("alpha.mp4", "mp4", AV_CODEC_ID_PNG, AV_PIX_FMT_RGBA, 0, 0);
    if (avcodec_find_encoder(AV_CODEC_ID_H264)) {
        clip("h264.mp4", "mp4", AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 4, 2);
    }
    clip("ffv1.mkv", "matroska", AV_CODEC_ID_FFV1, AV_PIX_FMT_YUV444P, 3, 0);
    clip("mpeg4.mov", "mov", AV_CODEC_ID_MPEG4, AV_PIX_FMT_YUV420P, 4, 2);
    clip("mpeg2.ts", "mpegts", AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P, 4, 2);
    // Many key frames, so that seeks by estimate land in the wrong place and are retried.
    clip("long.ts", "mpegts", AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P, 3, 2, 30);
    return bases;
}

// Where the sum of an image's bytes goes, so that reading them cannot be left out.
volatile unsigned pixelSink = 0;

// A small video format, so that scaling to it costs little.
const h::VideoFormat kFieldFormat{"damaged", 40, 24, 25, 1, true, 1000};

// What one input gave.
struct Outcome {
    int stillImages = 0;
    int clipsOpened = 0;
    int framesDecoded = 0;
    int failures = 0;
};

class DamagedMediaTest : public MediaTest {
protected:
    void SetUp() override
    {
        MediaTest::SetUp();
        fs::create_directories(folder / "pool/media");
        fs::create_directories(folder / "bases");
        ASSERT_TRUE(h::setPoolRoot(folder / "pool"));
    }

    // Reads every byte of an image's rows (so that the sanitizer sees any row outside its
    // memory) and checks that it is a well-formed image of one of the expected types.
    static void expectWellFormed(const OpImage* image, std::initializer_list<int32_t> types)
    {
        ASSERT_TRUE(h::isLiveHandle("image", image));
        EXPECT_NE(std::end(types), std::find(std::begin(types), std::end(types), image->type))
            << "type " << image->type;
        ASSERT_GE(image->width, 1);
        ASSERT_GE(image->height, 1);
        const int bytes = h::pixelBytes(image->type);
        ASSERT_GT(bytes, 0);
        ASSERT_GE(image->bytesPerRow, image->width * bytes);
        unsigned sum = 0;
        for (int y = 0; y < image->height; ++y) {
            const uint8_t* row = h::rowPointer(image, y);
            for (int x = 0; x < image->width * bytes; ++x) {
                sum += row[x];
            }
        }
        pixelSink = sum;
    }

    // A failure is documented when the service's log record names the file.
    static void expectLoggedFailure(const char* service, const std::string& poolPath)
    {
        EXPECT_TRUE(loggedAll({service, poolPath})) << logText();
    }

    void runStill(const std::string& poolPath, Outcome& outcome)
    {
        h::clearLogs();
        const TxPrefs prefs = h::makePrefs(poolPath).value();
        OpImage* image = txGetOpImage(&prefs, 8, 1);
        if (!image) {
            expectLoggedFailure("txGetOpImage", poolPath);
            ++outcome.failures;
            return;
        }
        ++outcome.stillImages;
        expectWellFormed(image, {OP_TYPE_PIXEL32, OP_TYPE_GREY8, OP_TYPE_GREY16});
        h::deleteImage(image);
    }

    void runClip(const std::string& poolPath, uint64_t seed, Outcome& outcome)
    {
        h::clearLogs();
        const TxPrefs prefs = h::makePrefs(poolPath).value();
        TxAnim* anim = txOpenAnim(&prefs, 0);
        if (!anim) {
            expectLoggedFailure("txOpenAnim", poolPath);
            ++outcome.failures;
            return;
        }
        ++outcome.clipsOpened;
        const uint32_t count = anim->frameCount;
        EXPECT_GE(count, 1u) << "an opened clip has frames";
        int width = 0;
        int height = 0;
        auto get = [&](uint32_t index) {
            h::clearLogs();
            OpImage* image = txGetAnimImage(anim, 1, index, 4);
            if (!image) {
                expectLoggedFailure("txGetAnimImage", poolPath);
                ++outcome.failures;
                return;
            }
            ++outcome.framesDecoded;
            expectWellFormed(image, {OP_TYPE_PIXEL32});
            if (width == 0) {
                width = image->width;
                height = image->height;
            }
            EXPECT_EQ(width, image->width) << "frame " << index << ": every frame has the clip's size";
            EXPECT_EQ(height, image->height) << "frame " << index;
            h::deleteImage(image);
        };
        // In order, backwards, at random, the frame past the end, and the first again.
        const uint32_t span = std::min<uint32_t>(count, 10);
        for (uint32_t f = 0; f < span; ++f) {
            get(f);
        }
        for (uint32_t f = span; f-- > 0;) {
            get(f);
        }
        Random random(seed ^ 0x5EEDu);
        for (int i = 0; i < 6 && count > 0; ++i) {
            get(static_cast<uint32_t>(random.below(count)));
        }
        h::clearLogs();
        EXPECT_EQ(nullptr, txGetAnimImage(anim, 1, count, 4)) << "the frame past the end";
        expectLoggedFailure("txGetAnimImage", poolPath);
        get(0);
        txCloseAnim(anim, 0);
    }

    void runFieldSource(const fs::path& file, Outcome& outcome)
    {
        std::string error;
        auto source = h::makeClipFieldSource(file, kFieldFormat, true, &error);
        if (!source) {
            EXPECT_NE(std::string::npos, error.find(file.filename().string())) << error;
            ++outcome.failures;
            return;
        }
        const uint32_t fields = 2 * source->frameCount();
        for (uint32_t position : {0u, 1u, fields > 0 ? fields - 1 : 0u, fields / 2}) {
            OpImage* field = source->field(position);
            if (!field) {
                ++outcome.failures;
                continue;
            }
            expectWellFormed(field, {OP_TYPE_PIXEL32});
            EXPECT_EQ(kFieldFormat.width, field->width);
            EXPECT_EQ(kFieldFormat.frameHeight / 2, field->height);
            h::deleteImage(field);
        }
    }

    // Every service on one file: the still reader, the clip reader for clips, and the field
    // source. Nothing may stay open afterwards.
    Outcome runAll(const Base& base, const Bytes& bytes, uint64_t seed)
    {
        Outcome outcome;
        const std::string name = "damaged-" + base.name;
        const fs::path file = folder / "pool/media" / name;
        writeBytes(file, bytes);
        const std::string poolPath = "/media/" + name;
        runStill(poolPath, outcome);
        if (base.clip) {
            runClip(poolPath, seed, outcome);
        }
        runFieldSource(file, outcome);
        EXPECT_EQ(0u, h::liveHandles()) << "nothing stays open";
        // Releasing the images checked their guard bytes: nothing was written outside one.
        EXPECT_TRUE(h::misuses().empty()) << ::testing::PrintToString(h::misuses());
        return outcome;
    }

    TempFolder folder;
};

TEST_F(DamagedMediaTest, DamagedFilesFailCleanlyOrGiveWellFormedImages)
{
    const std::vector<Base> bases = makeBases(folder / "bases");
    ASSERT_GE(bases.size(), 9u);
    // The undamaged files work, so the damage is what every failure below comes from.
    for (const Base& base : bases) {
        SCOPED_TRACE(base.name);
        const Outcome outcome = runAll(base, base.bytes, 0);
        EXPECT_EQ(0, outcome.failures) << logText();
        EXPECT_EQ(1, outcome.stillImages);
        EXPECT_EQ(base.clip ? 1 : 0, outcome.clipsOpened);
    }

    const size_t cases = envCount("ORVANE_FUZZ_CASES", 300);
    const size_t first = envCount("ORVANE_FUZZ_FIRST", 0);
    const bool verbose = envCount("ORVANE_FUZZ_VERBOSE", 0) != 0;
    HangGuard guard(std::chrono::seconds(120));
    Outcome total;
    int usable = 0;
    for (size_t i = first; i < first + cases; ++i) {
        const Base& base = bases[i % bases.size()];
        Bytes bytes = base.bytes;
        const uint64_t seed = 0x0DA3A6EDull * (i + 1);
        const std::string what = "case " + std::to_string(i) + " (" + base.name + "): " + damage(bytes, seed);
        guard.start(what);
        SCOPED_TRACE(what);
        const auto started = std::chrono::steady_clock::now();
        const Outcome outcome = runAll(base, bytes, seed);
        if (verbose) {
            // Which inputs are slow or big (no test depends on these numbers).
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started);
            std::printf("%lld ms, max rss %ld KB: %s\n", static_cast<long long>(ms.count()),
                        usage.ru_maxrss, what.c_str());
        }
        usable += outcome.stillImages + outcome.clipsOpened > 0;
        total.stillImages += outcome.stillImages;
        total.clipsOpened += outcome.clipsOpened;
        total.framesDecoded += outcome.framesDecoded;
        total.failures += outcome.failures;
        if (HasFatalFailure()) {
            return;
        }
    }
    std::printf("damaged media: %zu cases, %d still images, %d clips opened, %d frames, %d failures, "
                "%d cases usable\n",
                cases, total.stillImages, total.clipsOpened, total.framesDecoded, total.failures,
                usable);
    if (cases >= 100) {
        // The damage is neither always harmless nor always fatal, so both paths were exercised.
        EXPECT_GT(total.failures, 0);
        EXPECT_GT(usable, 0);
        EXPECT_LT(static_cast<size_t>(usable), cases);
    }
}

// Damage found by sweeps, reduced to the field that did it: every service fails with the cause
// logged, and the work stays small (a picture that was never going to be usable is refused
// before its decoder allocates it).
TEST_F(DamagedMediaTest, KnownDamageFailsWithItsCause)
{
    const std::vector<Base> bases = makeBases(folder / "bases");
    auto pngSize = [](uint32_t width, uint32_t height) {
        return [=](Bytes& bytes) {
            const size_t ihdr = bytes.find("IHDR");
            ASSERT_NE(Bytes::npos, ihdr);
            putBigEndian(bytes, ihdr + 4, width, 4);
            putBigEndian(bytes, ihdr + 8, height, 4);
        };
    };
    struct Case {
        const char* what;
        const char* base;
        std::function<void(Bytes&)> damage;
        std::string cause;  // what the log must say
    };
    const std::string tooLarge = "is larger than decoded here";
    const std::string invalidData = ffutil::errorText(AVERROR_INVALIDDATA);
    const Case cases[] = {
        {"RGBA PNG claiming 16000x16000", "rgba.png", pngSize(16000, 16000), tooLarge},
        {"grey PNG claiming 16000x16000", "grey8.png", pngSize(16000, 16000), tooLarge},
        {"16-bit PNG claiming 16384x8192", "grey16.png", pngSize(16384, 8192), tooLarge},
        // The stream layout then has no picture size; the reader must not open a clip of 0x0.
        {"PNG claiming a width of 0", "rgba.png", pngSize(0, 16), invalidData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto base = std::find_if(bases.begin(), bases.end(), [&](const Base& b) { return b.name == c.base; });
        ASSERT_NE(bases.end(), base);
        Bytes bytes = base->bytes;
        c.damage(bytes);
        const Outcome outcome = runAll(*base, bytes, 1);
        EXPECT_EQ(0, outcome.stillImages + outcome.clipsOpened + outcome.framesDecoded);
        const std::string poolPath = "/media/damaged-" + base->name;
        EXPECT_TRUE(loggedAll({"txGetOpImage", poolPath, c.cause})) << logText();
        h::clearLogs();
        const TxPrefs prefs = h::makePrefs(poolPath).value();
        TxAnim* anim = txOpenAnim(&prefs, 0);
        EXPECT_EQ(nullptr, anim) << "a clip whose frames cannot have a size";
        if (anim) {
            txCloseAnim(anim, 0);
        }
        EXPECT_TRUE(loggedAll({"txOpenAnim", poolPath, c.cause})) << logText();
        h::clearLogs();
        std::string error;
        if (auto source = h::makeClipFieldSource(folder / "pool" / poolPath.substr(1), kFieldFormat, true, &error)) {
            EXPECT_EQ(nullptr, source->field(0));
            EXPECT_TRUE(loggedAll({"field source", base->name, c.cause})) << logText();
        } else {
            EXPECT_NE(std::string::npos, error.find(c.cause)) << error;
        }
    }

    // One frame of a clip tall enough to be decoded on several threads claims 16000x16000:
    // that frame fails with its size named, the others decode.
    ClipRecipe recipe;
    recipe.container = "mp4";
    recipe.codec = AV_CODEC_ID_PNG;
    recipe.pixelFormat = AV_PIX_FMT_RGBA;
    recipe.width = 32;
    recipe.height = 256;
    recipe.frames = 4;
    const fs::path tall = folder / "pool/media/tall.mp4";
    ASSERT_TRUE(writeClip(tall, recipe, fillFrame));
    Bytes bytes = readBytes(tall);
    const size_t second = bytes.find("IHDR", bytes.find("IHDR") + 1);
    ASSERT_NE(Bytes::npos, second);
    putBigEndian(bytes, second + 4, 16000, 4);
    putBigEndian(bytes, second + 8, 16000, 4);
    writeBytes(tall, bytes);
    h::clearLogs();
    const TxPrefs prefs = h::makePrefs("/media/tall.mp4").value();
    TxAnim* anim = txOpenAnim(&prefs, 0);
    ASSERT_NE(nullptr, anim) << logText();
    EXPECT_EQ(4u, anim->frameCount);
    for (uint32_t f : {0u, 1u, 2u, 3u, 1u}) {
        SCOPED_TRACE("frame " + std::to_string(f));
        OpImage* image = txGetAnimImage(anim, 1, f, 4);
        if (f == 1) {
            EXPECT_EQ(nullptr, image);
            EXPECT_TRUE(loggedAll({"txGetAnimImage", "tall.mp4", "frame 1", "16000x16000", tooLarge})) << logText();
        } else {
            ASSERT_NE(nullptr, image) << logText();
            EXPECT_EQ(32, image->width);
            EXPECT_EQ(256, image->height);
            h::deleteImage(image);
        }
    }
    txCloseAnim(anim, 0);
}

// A frame that cannot be decoded even from the start of the file fails again at once, with the
// same message: the file is not read again for it (a damaged clip asked for frame after frame
// was decoded from its start at every request), and a still is read once, not twice.
TEST_F(DamagedMediaTest, UndecodableFramesAreNotDecodedAgain)
{
    const std::vector<Base> bases = makeBases(folder / "bases");
    struct Case {
        const char* base;
        uint32_t bad;  // the frame whose compressed pixels are damaged
    };
    for (const Case c : {Case{"rgba.png", 0}, Case{"alpha.mp4", 3}}) {
        SCOPED_TRACE(c.base);
        auto base = std::find_if(bases.begin(), bases.end(), [&](const Base& b) { return b.name == c.base; });
        ASSERT_NE(bases.end(), base);
        Bytes bytes = base->bytes;
        // The pixel data of PNG picture number `bad` (every frame of the clip is one) made noise.
        size_t picture = 0;
        for (uint32_t i = 0; i <= c.bad; ++i) {
            picture = bytes.find("\x89PNG", i == 0 ? 0 : picture + 1);
            ASSERT_NE(Bytes::npos, picture);
        }
        const size_t idat = bytes.find("IDAT", picture);
        ASSERT_NE(Bytes::npos, idat);
        for (size_t i = idat + 6; i < idat + 30; ++i) {
            bytes[i] = static_cast<char>(0xA5 ^ i);
        }
        const fs::path file = folder / "pool/media" / ("undecodable-" + base->name);
        writeBytes(file, bytes);

        std::string error;
        auto clip = h::media::FileClip::open(file, &error);
        ASSERT_NE(nullptr, clip) << error;
        for (uint32_t f = 0; f < c.bad; ++f) {
            EXPECT_NE(nullptr, clip->frame(f, &error)) << error;
        }
        std::string first;
        EXPECT_EQ(nullptr, clip->frame(c.bad, &first));
        EXPECT_NE(std::string::npos, first.find("frame " + std::to_string(c.bad) + " cannot be decoded")) << first;
        if (!base->clip) {
            EXPECT_EQ(1u, clip->seeks()) << "the still is read once after its layout";
        }
        const uint64_t seeks = clip->seeks();
        const uint64_t decoded = clip->framesDecoded();
        std::string again;
        EXPECT_EQ(nullptr, clip->frame(c.bad, &again));
        EXPECT_EQ(first, again);
        EXPECT_EQ(seeks, clip->seeks());
        EXPECT_EQ(decoded, clip->framesDecoded());
        if (base->clip) {
            EXPECT_NE(nullptr, clip->frame(c.bad + 1, &error)) << "the frames after it still decode: " << error;
        }
    }
}

// A file damaged while its clip is open: once the file cannot be read again, every request
// fails with the file named, and closing works.
TEST_F(DamagedMediaTest, FileDamagedWhileOpen)
{
    const std::vector<Base> bases = makeBases(folder / "bases");
    for (const char* name : {"ffv1.mkv", "rgba.png", "mpeg2.ts"}) {
        SCOPED_TRACE(name);
        auto base = std::find_if(bases.begin(), bases.end(), [&](const Base& b) { return b.name == name; });
        ASSERT_NE(bases.end(), base);
        const std::string poolPath = std::string("/media/open-") + name;
        const fs::path file = folder / "pool" / poolPath.substr(1);
        writeBytes(file, base->bytes);
        const TxPrefs prefs = h::makePrefs(poolPath).value();
        TxAnim* anim = txOpenAnim(&prefs, 0);
        ASSERT_NE(nullptr, anim) << logText();
        const uint32_t last = anim->frameCount - 1;
        OpImage* image = txGetAnimImage(anim, 1, last, 4);
        EXPECT_NE(nullptr, image) << logText();
        h::deleteImage(image);
        std::string error;
        auto source = h::makeClipFieldSource(file, kFieldFormat, true, &error);
        ASSERT_NE(nullptr, source) << error;
        const uint32_t lastField = 2 * source->frameCount() - 1;
        image = source->field(lastField);
        EXPECT_NE(nullptr, image) << logText();
        h::deleteImage(image);
        writeBytes(file, "no longer a picture");
        for (uint32_t frame : {0u, last, 0u}) {
            h::clearLogs();
            image = txGetAnimImage(anim, 1, frame, 4);
            if (image) {
                expectWellFormed(image, {OP_TYPE_PIXEL32});
                h::deleteImage(image);
            } else {
                expectLoggedFailure("txGetAnimImage", poolPath);
            }
            image = source->field(frame == 0 ? 0 : lastField);
            if (image) {
                expectWellFormed(image, {OP_TYPE_PIXEL32});
                h::deleteImage(image);
            } else {
                EXPECT_TRUE(loggedAll({"field source", file.filename().string()})) << logText();
            }
        }
        txCloseAnim(anim, 0);
    }
}

}  // namespace
}  // namespace orvane::test
