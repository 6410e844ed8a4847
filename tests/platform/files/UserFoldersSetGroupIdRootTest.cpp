// test-label: root
// A new user's first start of the installed program, which runs set-group-id: the folders of his
// home it has to make above its own (~/.config, ~/.cache) belong to every program of his, so they
// are his alone and carry his own group, not the program's.
#include "platform/files/Paths.h"
#include "platform/process/Identity.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <string>

namespace {

constexpr gid_t kProgramGroup = 4251;
constexpr uid_t kUser = 65534;
constexpr gid_t kUserGroup = 65534;

// In a child that runs as the set-group-id program does for the user (real group his, effective
// the program's, the umask widened at the start, no AMBREL_ROOT): asks for the settings database
// and the private temporary folder. 0 when both were given.
int firstStartAsTheUser(const std::string& home) {
    umask(022);
    if (setgroups(0, nullptr) != 0 || setresgid(kUserGroup, kProgramGroup, kProgramGroup) != 0)
        return 10;
    platform::keepSetGroupIdGroupOutOfFiles();
    if (setresuid(kUser, kUser, kUser) != 0)
        return 11;
    setenv("HOME", home.c_str(), 1);
    for (const char* name : {"AMBREL_ROOT", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        unsetenv(name);
    try {
        platform::Paths::userHiveDatabase();
        platform::Paths::privateTempFolder();
    } catch (const std::exception&) {
        return 12;
    }
    return 0;
}

TEST(UserFoldersSetGroupIdRoot, FoldersAboveTheProgramsOwnAreTheUsersAlone) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: another user and another effective group";
    const std::string root = std::getenv("AMBREL_ROOT");
    ASSERT_EQ(chmod(root.c_str(), 0711), 0);
    const std::string home = root + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(chown(home.c_str(), kUser, kUserGroup), 0);

    const pid_t child = fork();
    if (child == 0)
        _exit(firstStartAsTheUser(home));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    const struct {
        const char* folder;
        gid_t group;
        mode_t mode;
    } expected[] = {
        {"/.config", kUserGroup, 0700},
        {"/.cache", kUserGroup, 0700},
        {"/.cache/ambrel", kProgramGroup, 0700}, // the program's own, as it always was
    };
    for (const auto& row : expected) {
        SCOPED_TRACE(row.folder);
        struct stat info {};
        ASSERT_EQ(lstat((home + row.folder).c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, kUser);
        EXPECT_EQ(info.st_gid, row.group);
        EXPECT_EQ(info.st_mode & 07777, row.mode);
    }
    struct stat own {};
    ASSERT_EQ(lstat((home + "/.config/ambrel").c_str(), &own), 0);
    EXPECT_EQ(own.st_uid, kUser);
}

} // namespace
