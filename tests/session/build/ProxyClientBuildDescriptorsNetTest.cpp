// test-label: net
// A configuration with more resources than the process has descriptors left for fails with the
// resource limit's error, naming how many resources it has and how many were served, and the
// build is undone.
#include "session/support/ProxyClientBuildTestSupport.h"

#include <dirent.h>
#include <sys/resource.h>

#include <memory>
#include <string>

namespace {

using buildtest::BuildDocument;
using buildtest::BuildTest;

using BuildDescriptors = BuildTest;

constexpr int kResources = 120;
// Room for some resources, not for all: each holds at least a listener and a wake-up.
constexpr rlim_t kRoom = 60;

rlim_t openDescriptors() {
    rlim_t count = 0;
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir("/proc/self/fd"), closedir);
    while (const dirent* entry = folder ? readdir(folder.get()) : nullptr)
        count += entry->d_name[0] != '.' ? 1 : 0;
    return count;
}

TEST_F(BuildDescriptors, RunningOutFailsWithTheResourceLimitAndUndoesTheBuild) {
    BuildDocument document;
    for (int index = 0; index < kResources; ++index)
        document.staticResource("tcp", "db" + std::to_string(index) + ".example", 5432,
                                buildtest::freeTcpPort());
    const std::string text = document.text();
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit tight = before;
    tight.rlim_cur = openDescriptors() + kRoom;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    Ezo error;
    const std::optional<uint32_t> code = buildError(text, "large", nullptr, &error);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);

    EXPECT_EQ(code, 5030190u);
    EXPECT_EQ(buildtest::detailOf(error, "count"), std::to_string(kResources));
    const int served = std::stoi(buildtest::detailOf(error, "limit"));
    EXPECT_GT(served, 0);
    EXPECT_LT(served, kResources);
    EXPECT_TRUE(configurations().empty());
}

} // namespace
