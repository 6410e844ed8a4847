// test-label: unit
// The demo's ports are chosen as the tests choose theirs: below the kernel's own range, so that no
// program binding port 0 (testap among them) is given one meant for another in the moment between.
#include "fixtures/SourceTree.h"
#include "fixtures/process/ProgramOutput.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(DemoFreePort, IsAPortBelowTheKernelsRangeAndNoneOfTheTakenOnes) {
    int below = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> below;
    if (below <= 20000)
        GTEST_SKIP() << "the kernel's range leaves no room below it: " << below;
    const std::string script = sourcetree::folder() + "/data/demo/free-port";
    std::set<int> taken;
    std::vector<std::string> arguments{script};
    for (int run = 0; run < 10; ++run) {
        const std::string said = programOutput(arguments);
        SCOPED_TRACE(said);
        ASSERT_FALSE(said.empty());
        const int port = std::stoi(said);
        EXPECT_GE(port, 20000);
        EXPECT_LT(port, below);
        EXPECT_TRUE(taken.insert(port).second) << "a taken port given again";
        arguments.push_back(std::to_string(port));
    }
}

} // namespace
