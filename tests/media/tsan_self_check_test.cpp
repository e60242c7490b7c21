// Self-check of the ThreadSanitizer build, compiled only there: two threads scaling into one
// destination image write the same rows from the host library's parallel loops, a race that
// must be reported. The test is disabled; the tsan tests run it and require the report, which
// shows that the host library is instrumented and that its OpenMP threads are seen.
#ifdef ORVANE_THREAD_SANITIZER
#include <gtest/gtest.h>

#include <thread>

#include "orvanehost/control.hpp"
#include "host/oplibcommon.h"
#include "media_files.hpp"

namespace orvane::test {
namespace {
namespace h = orvane::host;

class TsanSelfCheck : public MediaTest {};

TEST_F(TsanSelfCheck, DISABLED_TwoThreadsScaleIntoOneImage)
{
    OpImage* source = makePixelImage(64, 48, [](int x, int y) {
        return pixelValue(static_cast<uint8_t>(16 + x), static_cast<uint8_t>(16 + y), 128, 255);
    });
    OpImage* shared = h::newImage(160, 120, OP_TYPE_PIXEL32);
    int results[2] = {-1, -1};
    std::thread other([&] { results[1] = opScaleImage(source, shared, 0); });
    results[0] = opScaleImage(source, shared, 0);
    other.join();
    EXPECT_EQ(0, results[0]);
    EXPECT_EQ(0, results[1]);
    h::deleteImage(shared);
    h::deleteImage(source);
}

}  // namespace
}  // namespace orvane::test
#endif
