// test-label: unit
// The private temporary folder outside a test root: the runtime folder when the session has one,
// else a folder in the user's own cache folder that no other user can make first.
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "fixtures/process/ScopedVariable.h"
#include "platform/files/Paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

class PrivateTempFolder : public testing::Test {
protected:
    // A home of its own; no runtime folder; the machine's locations otherwise.
    PrivateTempFolder() : home(root.path() + "/home") { fs::create_directories(home); }

    ScopedAmbrelRoot root;
    const std::string home;
    ScopedVariable homeVariable{"HOME", home.c_str()};
    ScopedVariable runtime{"XDG_RUNTIME_DIR", nullptr};
    ScopedVariable cache{"XDG_CACHE_HOME", nullptr};
    ScopedVariable noRoot{"AMBREL_ROOT", nullptr};
};

TEST_F(PrivateTempFolder, WithoutARuntimeFolderItIsInTheUsersCacheFolder) {
    const std::string ownCache = home + "/xdg-cache";
    const struct Case {
        std::optional<std::string> cacheHome; // XDG_CACHE_HOME; a relative one does not count
        std::string expected;
    } cases[] = {
        {std::nullopt, home + "/.cache/ambrel"},
        {"", home + "/.cache/ambrel"},
        {"relative/cache", home + "/.cache/ambrel"},
        {ownCache, ownCache + "/ambrel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cacheHome.value_or("(unset)"));
        ScopedVariable variable("XDG_CACHE_HOME", c.cacheHome ? c.cacheHome->c_str() : nullptr);
        EXPECT_EQ(platform::Paths::privateTempFolder(), c.expected);
        struct stat info {};
        ASSERT_EQ(lstat(c.expected.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(info.st_uid, geteuid());
    }
}

TEST_F(PrivateTempFolder, ARuntimeFolderComesFirst) {
    const std::string runtimeFolder = root.path() + "/run";
    fs::create_directories(runtimeFolder);
    ScopedVariable variable("XDG_RUNTIME_DIR", runtimeFolder.c_str());
    EXPECT_EQ(platform::Paths::privateTempFolder(), runtimeFolder + "/ambrel");
}

// What another user (or a program gone wrong) left at the place is refused, never used.
TEST_F(PrivateTempFolder, AFolderThatIsNotOursAndPrivateIsRefused) {
    const std::string folder = home + "/.cache/ambrel";
    const std::string elsewhere = root.path() + "/elsewhere";
    fs::create_directories(elsewhere);
    const struct Case {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"another owner",
         [&] {
             fs::create_directories(folder);
             fs::permissions(folder, fs::perms::owner_all);
             ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
         }},
        {"open to others",
         [&] {
             fs::create_directories(folder);
             fs::permissions(folder, fs::perms::all);
         }},
        {"a link to a folder", [&] { fs::create_directory_symlink(elsewhere, folder); }},
        {"a file", [&] { std::ofstream(folder) << "x"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home + "/.cache");
        fs::create_directories(home + "/.cache");
        c.make();
        EXPECT_THROW(platform::Paths::privateTempFolder(), std::runtime_error);
    }
}

} // namespace
