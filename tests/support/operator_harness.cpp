#include "operator_harness.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "orvane/operator_catalog.hpp"
#include "orvanehost/pool.hpp"

namespace orvane::test {

const host::OperatorModule& operatorModule()
{
    static const std::unique_ptr<host::OperatorModule> module = [] {
        std::string error;
        auto loaded = host::OperatorModule::load(ORVANE_MODULE_PATH, error);
        if (!loaded) {
            std::fprintf(stderr, "cannot load the operator: %s\n", error.c_str());
            std::abort();
        }
        return loaded;
    }();
    return *module;
}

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
    host::setFieldSink([fields = fields_, result](OpImage* field) {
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
        images.push_back(makeField(host::fieldWidth(), 2 * host::fieldHeight(),
                                   [](int, int) { return pixel(16, 128, 128, 0); }));
    }
    host::addMemoryClip("/animpool/anim/halcyone/halcyone_4k_01-v.mp4", std::move(images));
}

void addDefaultMask(int width, int height, const SampleFunction& f)
{
    host::addMemoryStill("/imagepool/alpha/sys/linear_h.png", makeMask16(width, height, f));
}

void OperatorTest::SetUp()
{
    HostTest::SetUp();
    host::clearMemoryPool();
    host::setLogSink(host::LogSink::Capture);
    host::setCallRecording(true);
    cli::registerOperatorCatalog();
    (void)operatorModule();
}

void OperatorTest::TearDown()
{
    host::setFieldSink(nullptr);
    host::clearMemoryPool();
    HostTest::TearDown();
}

}  // namespace orvane::test
