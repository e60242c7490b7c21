/*
 * Loads the operator module on first use and shares that one instance between the fixture and the
 * guard that changes its timing option.
 */
#include "operator_harness.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace orvane::test {

const host::OperatorModule& operatorModule()
{
    // A static local is initialised once, even with several threads calling, and later calls
    // return the same module.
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

TimingOption::TimingOption(uint32_t value)
{
    EXPECT_EQ(std::optional<uint32_t>(1u), operatorModule().animationTiming()) << "the published timing option";
    std::string error;
    // Remembers whether the change took effect, so that the destructor leaves the option alone
    // after a failed one.
    set_ = operatorModule().setAnimationTiming(value, error);
    if (!set_) ADD_FAILURE() << error;
}

TimingOption::~TimingOption()
{
    std::string error;
    if (set_) operatorModule().setAnimationTiming(OPE_TIMING_PER_FRAME, error);
}

void OperatorTest::SetUp()
{
    OperatorHostTest::SetUp();
    (void)operatorModule();
}

}  // namespace orvane::test
