#include "operator_harness.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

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

void OperatorTest::SetUp()
{
    OperatorHostTest::SetUp();
    (void)operatorModule();
}

}  // namespace orvane::test
