// Test support for programs that drive the operator as a host does: the built module loaded
// once, and the operator fixture with the module loaded. A program that has the operator's
// sources compiled in (ORVANE_OPERATOR_COMPILED_IN) must not load the module as well: it would
// hold two copies of the operator, each with its own tables and descriptor records.
#pragma once

#if defined(ORVANE_OPERATOR_COMPILED_IN)
#error "this program has the operator compiled in; it must not load the module as well"
#endif

#include "orvanehost/operator_module.hpp"
#include "operator_fixture.hpp"

namespace orvane::test {

// The module at ORVANE_MODULE_PATH, loaded once for the whole test program (a failed load
// aborts the program with the loader's message).
const host::OperatorModule& operatorModule();

// Fixture for tests that drive the loaded module: OperatorHostTest with the module loaded.
class OperatorTest : public OperatorHostTest {
protected:
    void SetUp() override;
};

// Sets the loaded module's animation timing option (OPE_TIMING_SPREAD or OPE_TIMING_PER_FRAME)
// for the lifetime of the guard, after checking that it holds the published per-frame value,
// and puts that value back afterwards.
class TimingOption {
public:
    explicit TimingOption(uint32_t value);
    ~TimingOption();
    TimingOption(const TimingOption&) = delete;
    TimingOption& operator=(const TimingOption&) = delete;

private:
    bool set_ = false;
};

}  // namespace orvane::test
