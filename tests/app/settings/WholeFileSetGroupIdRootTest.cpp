// test-label: root
// The desktop files a set-group-id program writes with a mode of their own (autostart and handler
// entries, 0644) are the user's as if he had written them: never its group's.
#include "app/settings/desktop/WholeFile.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Named: test files of one program share a translation unit.
namespace wholefilesetgroupid {

constexpr uid_t kUser = 65534;
constexpr gid_t kProgramGroup = 4251;

struct GroupCase {
    const char* name;
    std::vector<gid_t> supplementary; // the user's groups besides the program's
    gid_t group;                      // the written file's
    mode_t mode;
};

TEST(WholeFileSetGroupId, TheFileIsTheUsersGroupsOrGivesTheProgramsGroupNothing) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: runs as another user with another effective group";
    const std::string root = std::getenv("AMBREL_ROOT");
    ASSERT_EQ(chmod(root.c_str(), 0711), 0);
    const GroupCase cases[] = {
        {"a member of his own group", {kUser}, kUser, 0644},
        {"no member of his own group", {}, kProgramGroup, 0604},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = root + "/desktop-" + std::to_string(c.supplementary.size());
        std::filesystem::create_directory(folder);
        ASSERT_EQ(chown(folder.c_str(), kUser, kUser), 0);
        const std::string path = folder + "/ambrel.desktop";
        const pid_t child = fork();
        if (child == 0) {
            // As the user runs the set-group-id program.
            if (setgroups(c.supplementary.size(), c.supplementary.data()) != 0 ||
                setresgid(kUser, kProgramGroup, kProgramGroup) != 0 || setresuid(kUser, kUser, kUser) != 0)
                _exit(2);
            _exit(writeWholeFile(path, "[Desktop Entry]\n", 0644) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_EQ(status, 0);
        struct stat written {};
        ASSERT_EQ(stat(path.c_str(), &written), 0);
        EXPECT_EQ(written.st_uid, kUser);
        EXPECT_EQ(written.st_gid, c.group);
        EXPECT_EQ(written.st_mode & 07777, c.mode);
    }
}

} // namespace wholefilesetgroupid
