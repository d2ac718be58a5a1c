// Linked into every gtest binary of the host tests: a test fails when the
// program it ran reached a port the simulated PC does not model (the 8259
// and the serial controllers' blocks are all there is; such a read gives FF
// in silence).  A test that does so on purpose says how often, with
//     RecordProperty("unmodelled_port_accesses", N);
#include <stdint.h>

#include <string>

#include "sim/machine.h"

#include <gtest/gtest.h>

namespace {

class UnmodelledPorts : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        before_ = sim::machine().unmodelled_port_accesses();
    }
    void OnTestEnd(const testing::TestInfo& info) override {
        const uint64_t seen = sim::machine().unmodelled_port_accesses() - before_;
        uint64_t expected = 0;
        const testing::TestResult& result = *info.result();
        for (int i = 0; i < result.test_property_count(); ++i) {
            const testing::TestProperty& property = result.GetTestProperty(i);
            if (std::string(property.key()) == "unmodelled_port_accesses")
                expected = std::stoull(property.value());
        }
        if (seen != expected) {
            ADD_FAILURE() << info.test_suite_name() << "." << info.name() << " reached " << seen
                          << " ports the simulated PC does not model (expected " << expected << ")";
        }
    }

    uint64_t before_ = 0;
};

// Registered before main() runs the tests.
const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new UnmodelledPorts);
    return true;
}();

}  // namespace
