/*
 * Turns per-pixel callbacks into host images and registers them as input fields, animation clips
 * or mask stills, then reads back what the operator did. Delivered fields return through the
 * host's sink as copies, and the frames asked for and the releases made are picked out of the
 * host's call record. The sources, sink, memory pool and call record belong to the host, so
 * everything in one test shares them. Input fields read the geometry at each request, but a clip
 * is sized when it is added, so the geometry must be set before that.
 */
#include "operator_fixture.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "orvane/operator_catalog.hpp"
#include "orvanehost/pool.hpp"

namespace orvane::test {

OpImage* makeField(int width, int height, const PixelFunction& f)
{
    OpImage* image = host::newImage(width, height, OP_TYPE_PIXEL32);
    if (image == nullptr) {
        ADD_FAILURE() << "newImage(" << width << ", " << height << ", 1) failed";
        return nullptr;
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* row = host::rowPointer(image, y);
        for (int x = 0; x < width; ++x) {
            const uint32_t word = f(x, y);
            for (int c = 0; c < 4; ++c) {
                // Shifting puts the low byte first whatever the machine's byte order: 0x10808000
                // is stored as 00 80 80 10.
                row[4 * x + c] = static_cast<uint8_t>(word >> (8 * c));
            }
        }
    }
    return image;
}

OpImage* makeMask16(int width, int height, const SampleFunction& f)
{
    OpImage* image = host::newImage(width, height, OP_TYPE_GREY16);
    if (image == nullptr) {
        ADD_FAILURE() << "newImage(" << width << ", " << height << ", 8) failed";
        return nullptr;
    }
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(host::rowPointer(image, y));
        for (int x = 0; x < width; ++x) {
            row[x] = f(x, y);
        }
    }
    return image;
}

std::vector<uint32_t> pixelsOf(const OpImage* image)
{
    std::vector<uint32_t> out;
    for (int y = 0; y < image->height; ++y) {
        const uint8_t* row = host::rowPointer(image, y);
        for (int x = 0; x < image->width; ++x) {
            uint32_t word = 0;
            for (int c = 0; c < 4; ++c) {
                word |= uint32_t{row[4 * x + c]} << (8 * c);
            }
            out.push_back(word);
        }
    }
    return out;
}

std::vector<uint16_t> samplesOf(const OpImage* image)
{
    std::vector<uint16_t> out;
    for (int y = 0; y < image->height; ++y) {
        const auto* row = reinterpret_cast<const uint16_t*>(host::rowPointer(image, y));
        out.insert(out.end(), row, row + image->width);
    }
    return out;
}

void setInputs(std::function<uint32_t(int input, uint32_t position, int x, int y)> f)
{
    // Both sources share this one function object and keep it alive, so any state it holds is
    // common to the two inputs.
    auto shared = std::make_shared<decltype(f)>(std::move(f));
    for (int input = 0; input < 2; ++input) {
        host::setFieldSource(input, host::makeFieldSource([shared, input](uint32_t position) {
            return makeField(host::fieldWidth(), host::fieldHeight(),
                             [&](int x, int y) { return (*shared)(input, position, x, y); });
        }));
    }
}

FieldCapture::FieldCapture(int32_t result)
    : fields_(std::make_shared<std::vector<DeliveredField>>())
{
    // The sink captures the shared list and not this, so a delivery never touches the capture
    // object itself.
    host::setFieldSink([fields = fields_, result](OpImage* field) {
        // The pixels must be copied out before deleteImage releases the field.
        fields->push_back({field->width, field->height, pixelsOf(field)});
        host::deleteImage(field);
        return result;
    });
}

FieldCapture::~FieldCapture()
{
    host::setFieldSink(nullptr);
}

void addTransparentAnimation(int frames)
{
    std::vector<OpImage*> images;
    for (int i = 0; i < frames; ++i) {
        // A frame is two fields high, so a 540-line field needs a 1080-line image.
        images.push_back(makeField(host::fieldWidth(), 2 * host::fieldHeight(),
                                   [](int, int) { return pixel(16, 128, 128, 0); }));
    }
    host::addMemoryClip("/animpool/anim/halcyone/halcyone_4k_01-v.mp4", std::move(images));
}

void addDefaultMask(int width, int height, const SampleFunction& f)
{
    host::addMemoryStill("/imagepool/alpha/sys/linear_h.png", makeMask16(width, height, f));
}

std::vector<uint32_t> requestedFrames()
{
    std::vector<uint32_t> frames;
    for (const host::CallRecord& call : host::calls()) {
        if (call.service != "txGetAnimImage") continue;
        unsigned frame = 0;
        // The starred conversions skip a word and a number without being counted, so a result of 1
        // means the frame itself was read: "x 3, 7" yields 7. Records of another shape are
        // dropped.
        if (std::sscanf(call.arguments.c_str(), "%*s %*d, %u", &frame) == 1) frames.push_back(frame);
    }
    return frames;
}

uint8_t bandByte(uint8_t a, uint8_t b, float v)
{
    // Volatile makes each step round to a stored float, so the compiler cannot fuse the multiply
    // and add or keep extra precision, which could change the truncated byte. With a = 16, b =
    // 235, v = 0.5 the sum is 8 + 117.5 = 125.5, giving 125.
    volatile float iv = 1.0f - v;
    volatile float x = static_cast<float>(b) * v;
    volatile float y = static_cast<float>(a) * iv;
    volatile float s = x + y;
    return static_cast<uint8_t>(static_cast<int>(s));
}

std::vector<uint8_t> defaultPrefs(const std::string& path)
{
    const uint8_t head[48] = {
        0x58, 0x54, 0x70, 0x00, 0x00, 0x00, 0xff, 0x00, 0xff, 0xdc, 0x58, 0x77, 0x01, 0x00, 0x00, 0x00,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0xff, 0x32, 0x32, 0x9d, 0xff, 0x79, 0xb4, 0x8a, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> bytes(112, 0);
    std::copy(std::begin(head), std::end(head), bytes.begin());
    // The path has the 64 bytes from offset 48 to the end and must not be longer; unused bytes
    // stay zero.
    std::copy(path.begin(), path.end(), bytes.begin() + 48);
    return bytes;
}

Record defaultRecord()
{
    Record record{};
    const uint32_t head[3] = {0x0133EEEFu, 1, 10};
    // The three words fill bytes 0 to 11 in native byte order. The two 112-byte references follow
    // at 12 and 124, ending at 236.
    std::memcpy(record.data(), head, sizeof head);
    const std::vector<uint8_t> mask = defaultPrefs("/imagepool/alpha/sys/linear_h.png");
    const std::vector<uint8_t> anim = defaultPrefs("/animpool/anim/halcyone/halcyone_4k_01-v.mp4");
    std::copy(mask.begin(), mask.end(), record.begin() + 12);
    std::copy(anim.begin(), anim.end(), record.begin() + 124);
    return record;
}

std::vector<std::string> releaseCalls()
{
    std::vector<std::string> out;
    for (const host::CallRecord& call : host::calls()) {
        if (call.service == "opFreeImage" || call.service == "txCloseAnim") {
            out.push_back(call.service);
        }
    }
    return out;
}

void OperatorHostTest::SetUp()
{
    HostTest::SetUp();
    host::clearMemoryPool();
    host::setLogSink(host::LogSink::Capture);
    host::setCallRecording(true);
    cli::registerOperatorCatalog();
}

void OperatorHostTest::TearDown()
{
    // The sink and pool are emptied before the base class tears down, so nothing registered by a
    // test is still in place then.
    host::setFieldSink(nullptr);
    host::clearMemoryPool();
    HostTest::TearDown();
}

}  // namespace orvane::test
