// The soft-edged wipe through the loaded module, against the written formulas.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "halcyone/halcyone.hpp"
#include "orvanehost/pool.hpp"
#include "support/operator_harness.hpp"

namespace {

using namespace orvane;
using orvane::test::pixel;

// The whole road through the loaded module: the mask from the pool, open, band limits, the walk
// and delivery, against the written formulas at the first and the last field.
class WipeEndToEndTest : public test::OperatorTest {};

TEST_F(WipeEndToEndTest, SoftnessOneAtFirstAndLastField)
{
    // The values sit on both sides of each band limit. At position 0, 6 is the last fully incoming
    // value, 7 and 660 are the outermost blended ones, and 661 is the first left outgoing; 64874,
    // 64875, 65528 and 65529 do the same at position 49.
    const uint16_t values[] = {0, 6, 7, 300, 660, 661, 65528, 65529, 64874, 64875, 65535, 30000, 21};
    // A shift of 3 per mask row lets both fields meet all 13 values. In the even field, rows 0 and
    // 2 start at entries 0 and 6, and nine columns from each cover the table.
    const auto maskAt = [&](int x, int k) { return values[(x + 3 * k) % std::size(values)]; };
    const auto outgoing = [](int x, int y) { return pixel(30 + 9 * x, 100 + y, 7, 5); };
    const auto incoming = [](int x, int y) { return pixel(200 - x, 20 + 30 * y, 7, 250); };
    for (int padding : {0, 8}) {
        host::setRowPadding(padding);
        host::setFieldGeometry(9, 4, 1000);
        test::addTransparentAnimation(50);
        test::addDefaultMask(9, 8, maskAt);
        test::setInputs([&](int input, uint32_t, int x, int y) {
            return input == 0 ? outgoing(x, y) : incoming(x, y);
        });
        halcyone::TransSettings settings{};
        // The temporary record lives until the end of this statement, long enough for the copy.
        std::memcpy(&settings, test::defaultRecord().data(), sizeof settings);
        settings.softness = 1;
        host::OperatorSession session(test::operatorModule(), &settings, 50);
        ASSERT_EQ(0, session.open());
        struct Case {
            uint32_t position;
            int32_t hi, lo;
        };
        for (const Case c : {Case{0, 661, 6}, Case{49, 65529, 64874}}) {
            SCOPED_TRACE(testing::Message() << "padding " << padding << " position " << c.position);
            test::FieldCapture capture;
            const int parity = static_cast<int>(c.position % 2);
            session.render(c.position, parity != 0 ? OP_FLAG_SECOND_FIELD : 0);
            ASSERT_EQ(1u, capture.fields().size());
            const std::vector<uint32_t>& got = capture.fields()[0].pixels;
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < 9; ++x) {
                    // The mask has frame height, so field row y reads every second row: at
                    // position 49, row 3 reads mask row 7, the last of 8.
                    const int32_t m = maskAt(x, 2 * y + parity);
                    const uint32_t a = outgoing(x, y), b = incoming(x, y);
                    uint32_t expected = a;
                    if (m <= c.lo) {
                        expected = b;
                    } else if (m < c.hi) {
                        // The divisor is one more than hi - lo, which is 655. At position 0 a mask
                        // of 300 gives 361 / 656, about 0.55, and v grows towards the incoming
                        // side.
                        const float v = static_cast<float>(c.hi - m) / 656.0f;
                        // Inside the band the last component keeps the outgoing 5, while a fully
                        // incoming pixel brings its own 250.
                        expected = pixel(test::bandByte(a >> 24, b >> 24, v), test::bandByte(a >> 16 & 0xFF, b >> 16 & 0xFF, v),
                                         test::bandByte(7, 7, v), 5);
                    }
                    // The captured rows are indexed without padding, so both padding values must
                    // give the same pixels.
                    EXPECT_EQ(expected, got[y * 9 + x]) << "pixel " << x << "," << y << " mask " << m;
                }
            }
        }
        session.close();
        // Empties the pool, because the next pass adds its animation and mask again.
        host::clearMemoryPool();
    }
}

}  // namespace
