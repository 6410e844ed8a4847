// test-label: root
// A log file at a path that another user could have prepared: his own file, or a second name of a
// file he may not read, would hand him what we log. Only our own file with one name is written.
#include "base/log/LogFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string contentOf(const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

TEST(LogFileRoot, AnotherUsersFileOrASecondNameIsNeverWritten) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file another owner";
    const std::string folder = std::string(std::getenv("AMBREL_ROOT")) + "/shared";
    fs::create_directories(folder);
    chmod(folder.c_str(), 01777); // a folder everyone may put files in, as /tmp
    const std::string foreign = folder + "/foreign.txt";
    std::ofstream(foreign) << "his\n";
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    const std::string ours = folder + "/ours.txt";
    std::ofstream(ours) << "ours\n";
    const std::string second = folder + "/second.txt";
    ASSERT_EQ(link(ours.c_str(), second.c_str()), 0);

    for (const std::string& path : {foreign, second, ours}) {
        LogFile file(path, 1, true);
        EXPECT_FALSE(file.isOpen()) << path;
        file.writeLine("root's line\n");
    }
    EXPECT_EQ(contentOf(foreign), "his\n");
    EXPECT_EQ(contentOf(ours), "ours\n");

    // Our own file with one name is still appended to.
    fs::remove(second);
    LogFile file(ours, 1, true);
    ASSERT_TRUE(file.isOpen());
    file.writeLine("root's line\n");
    EXPECT_EQ(contentOf(ours), "ours\nroot's line\n");
}

} // namespace
