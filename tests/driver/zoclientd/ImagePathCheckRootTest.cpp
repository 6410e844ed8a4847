// test-label: root
#include "driver/zoclientd/control/ImagePathCheck.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

namespace {

namespace fs = std::filesystem;

class ImagePathCheckRoot : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "mounts need root";
        // The mounts are this test's alone.
        ASSERT_EQ(unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        const fs::path root = std::getenv("AMBREL_ROOT");
        fs::permissions(root, fs::perms::others_exec, fs::perm_options::add);
        base = root / "paths";
        fs::create_directories(base / "open" / "bin");
        fs::create_directories(base / "closed" / "bin");
        program = base / "open" / "bin" / "program";
        hidden = base / "closed" / "bin" / "program";
        std::ofstream(program) << "#!/bin/sh\n";
        std::ofstream(hidden) << "#!/bin/sh\n";
        fs::permissions(base / "closed", fs::perms::owner_all);
        fs::permissions(base, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                  fs::perms::group_read | fs::perms::others_read);
        fs::create_directory_symlink(base / "open", base / "link");
    }

    void TearDown() override {
        if (silent >= 0)
            close(silent);
        for (const fs::path& point : mounted)
            umount2(point.c_str(), MNT_DETACH);
    }

    static ino_t inodeOf(const fs::path& path) {
        struct stat file {};
        return stat(path.c_str(), &file) == 0 ? file.st_ino : 0;
    }

    fs::path base;
    fs::path program;
    fs::path hidden;
    int silent = -1;
    std::vector<fs::path> mounted;
};

// The file a plain path names, with whether every folder above it lets all through; none along a
// link, a name that is not plain, or to what is not a regular file.
TEST_F(ImagePathCheckRoot, APlainPathNamesItsFileAndNoOtherPathIsLookedThrough) {
    zoclientd::ImagePathCheck check;
    const struct {
        const char* name;
        std::string path;
        ino_t inode; // 0: none found
        bool foldersOpenToAll;
    } cases[] = {
        {"a plain path", program.string(), inodeOf(program), true},
        {"a folder above closed to others", hidden.string(), inodeOf(hidden), false},
        {"a link along the path", (base / "link" / "bin" / "program").string(), 0, false},
        {"a link as the file", (base / "link").string(), 0, false},
        {"a parent's name", (base / "open" / "bin" / ".." / "bin" / "program").string(), 0, false},
        {"an empty name", base.string() + "/open//bin/program", 0, false},
        {"a folder", (base / "open").string(), 0, false},
        {"no such file", (base / "open" / "none").string(), 0, false},
        {"a relative path", "open/bin/program", 0, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const std::optional<zoclientd::ImagePathCheck::Found> found = check.look(each.path);
        ASSERT_EQ(found.has_value(), each.inode != 0);
        if (found) {
            EXPECT_EQ(found->inode, each.inode);
            EXPECT_TRUE(S_ISREG(found->mode));
            EXPECT_EQ(found->foldersOpenToAll, each.foldersOpenToAll);
        }
    }
}

// A file system whose server never answers holds no look at a path through it; a mount made after
// the first look is known at the next.
TEST_F(ImagePathCheckRoot, APathThroughAFileSystemAUserServesIsNotLookedThrough) {
    zoclientd::ImagePathCheck check;
    ASSERT_TRUE(check.look(program.string()).has_value());

    const fs::path later = base / "later";
    fs::create_directories(later);
    ASSERT_EQ(mount("later", later.c_str(), "tmpfs", 0, "mode=0755"), 0);
    mounted.push_back(later);
    std::ofstream(later / "program") << "#!/bin/sh\n";
    const auto inLater = check.look((later / "program").string());
    ASSERT_TRUE(inLater.has_value()) << "a mount made since the first look was not known";
    EXPECT_EQ(inLater->inode, inodeOf(later / "program"));

    silent = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (silent < 0)
        GTEST_SKIP() << "no /dev/fuse here";
    const fs::path served = base / "served";
    fs::create_directories(served);
    const std::string options = "fd=" + std::to_string(silent) + ",rootmode=40000,user_id=0,group_id=0";
    if (mount("silent", served.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        GTEST_SKIP() << "FUSE cannot be mounted here";
    mounted.push_back(served);
    // Nothing reads the server's end: every question to it waits until the end is closed.
    auto look =
        std::async(std::launch::async, [&] { return check.look((served / "bin" / "program").string()); });
    const bool answered = look.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    close(silent); // lets a look that asked the server go on, so the test can end
    silent = -1;
    EXPECT_TRUE(answered) << "the look waited for the file system's server";
    EXPECT_FALSE(look.get().has_value());
}

} // namespace
