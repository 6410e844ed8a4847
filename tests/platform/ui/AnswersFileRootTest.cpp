// test-label: root
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "platform/ui/headless/AnswersFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

using platform::ui::AnswersFile;

TEST(AnswersFileOwner, AFileOfAnotherUserIsRefusedWhateverItsMode) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the answers file another owner";
    ScopedAmbrelRoot root;
    const std::string path = root.path() + "/answers";
    std::ofstream(path) << "menu\n answer 1\n";
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    std::string error;
    // This load must succeed first: it shows that content and mode are acceptable, so the change
    // of owner alone explains the refusal below.
    EXPECT_TRUE(AnswersFile::load(path, error)) << error;
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(AnswersFile::load(path, error));
    // Checking the reason matters, since a load that failed for some other cause would also return
    // false.
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
}

} // namespace
