// Unloading the module and loading it again, as a host does when a project is closed and another
// opened: the library loaded the second time renders exactly the fields of the first, and
// neither the unload nor the end of the process fails. The renders are large enough to run the
// operator's parallel loops, so on Windows the DLL's own OpenMP threads exist when it is freed.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "halcyone/halcyone.hpp"
#include "support/operator_fixture.hpp"
#include "orvanehost/operator_module.hpp"

namespace {

using namespace orvane;
using halcyone::TransSettings;
using orvane::test::pixel;

class ReloadTest : public test::OperatorHostTest {
protected:
    void SetUp() override
    {
        OperatorHostTest::SetUp();
        host::setFieldGeometry(1280, 360, 1000);
        test::addTransparentAnimation(4);
        test::addDefaultMask(1280, 720, [](int x, int y) { return uint16_t((x * 31 + y * 17) & 0xFFFF); });
        test::setInputs([](int input, uint32_t position, int x, int y) {
            return input == 0 ? pixel(uint8_t(x + position), uint8_t(y), uint8_t(x ^ y), 255)
                              : pixel(uint8_t(200 - y), uint8_t(x * 3), uint8_t(position * 7), 255);
        });
    }

    // Every field of positions 0 to 3 in both modes, rendered by a freshly loaded module that is
    // unloaded again before returning.
    std::vector<test::DeliveredField> renderWithFreshModule()
    {
        std::string error;
        std::unique_ptr<host::OperatorModule> module = host::OperatorModule::load(ORVANE_MODULE_PATH, error);
        EXPECT_TRUE(module) << error;
        if (!module) {
            return {};
        }
        std::vector<test::DeliveredField> fields;
        for (uint32_t mode : {0u, 1u}) {
            TransSettings settings{};
            const test::Record defaults = test::defaultRecord();
            std::memcpy(&settings, defaults.data(), sizeof settings);
            settings.mode = mode;
            host::OperatorSession session(*module, &settings, 4);
            test::FieldCapture capture;
            EXPECT_EQ(0, session.open());
            for (uint32_t position = 0; position < 4; ++position) {
                EXPECT_EQ(0, session.render(position, position % 2 != 0 ? OP_FLAG_SECOND_FIELD : 0));
            }
            EXPECT_EQ(0, session.close());
            fields.insert(fields.end(), capture.fields().begin(), capture.fields().end());
        }
        module.reset();
        return fields;
    }
};

TEST_F(ReloadTest, AModuleLoadedAgainAfterAnUnloadRendersTheSameFields)
{
    const std::vector<test::DeliveredField> first = renderWithFreshModule();
    const std::vector<test::DeliveredField> second = renderWithFreshModule();
    ASSERT_EQ(8u, first.size());
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "field " << i);
        EXPECT_EQ(1280, second[i].width);
        EXPECT_EQ(360, second[i].height);
        EXPECT_TRUE(first[i].pixels == second[i].pixels);
    }
}

}  // namespace
