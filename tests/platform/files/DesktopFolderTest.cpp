// test-label: unit
// Where the user's desktop folder is: the user-dirs.dirs entry, ~/Desktop, or inside a test root.
#include "platform/files/DesktopFolder.h"
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "fixtures/process/ScopedVariable.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Checks how the desktop folder is found: by parsing the text of user-dirs.dirs, from the files
// under HOME, or inside a test root. The parser is tested alone with a given home, so it needs no
// files. The other two tests call desktopFolder, whose answer depends on HOME, XDG_CONFIG_HOME and
// AMBREL_ROOT.
TEST(DesktopFolder, TheUserDirsEntryNamesIt) {
    const struct Case {
        const char* text;
        std::string expected;
    } cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "/home/u/Schreibtisch"},
        {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"/data/desk\"\n", "/data/desk"},
        {"XDG_DESKTOP_DIR=\"$HOME\"\n", "/home/u"},
        {"XDG_DESKTOP_DIR=\"relative/desk\"\n", ""},
        {"XDG_DESKTOP_DIR=$HOME/unquoted\n", ""},
        {"", ""},
    };
    // A leading $HOME is replaced by the given home and an absolute path is taken as it is; a
    // relative or unquoted value gives an empty string, as does a missing entry.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::desktopFolderFromUserDirs(c.text, "/home/u"), c.expected);
    }
}

TEST(DesktopFolder, OutsideATestRootItComesFromTheUsersConfiguration) {
    ScopedAmbrelRoot root;
    const std::string home = root.path() + "/home";
    std::filesystem::create_directories(home + "/.config");
    ScopedVariable homeVariable("HOME", home.c_str());
    ScopedVariable config("XDG_CONFIG_HOME", nullptr);
    // The root serves just as a scratch directory here; with AMBREL_ROOT in force the lookup would
    // answer inside the test root and ignore HOME.
    ScopedVariable noRoot("AMBREL_ROOT", nullptr);
    // No user-dirs.dirs exists yet, so the fallback below HOME is expected.
    EXPECT_EQ(platform::desktopFolder(), home + "/Desktop");
    std::ofstream(home + "/.config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n";
    EXPECT_EQ(platform::desktopFolder(), home + "/Bureau");
    EXPECT_FALSE(std::filesystem::exists(home + "/Bureau")); // never created
}

TEST(DesktopFolder, UnderATestRootItIsTheUsersFolderThere) {
    ScopedAmbrelRoot root;
    EXPECT_EQ(platform::desktopFolder(), root.path() + "/users/" + std::to_string(geteuid()) + "/Desktop");
}

} // namespace
