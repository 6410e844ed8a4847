// test-label: root
// Who a started command runs as: the desktop user only when the program runs elevated and the
// configuration maps drives.
#include "session/support/ExecuteCommandTestSupport.h"

#include "platform/process/Identity.h"
#include "session/commands/CommandChildren.h"
#include "session/config/ConfigCache.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// Starts a small script through executeCommand and reads back the real user id it ran with. SetUp
// writes the script into a folder of its own, names nobody as the desktop user and then makes the
// client. Each case chooses whether the program is elevated and which configuration flags go
// along, and the script puts its id into an answer file. Starting a process as another user takes
// root, so the test is skipped without it.
constexpr uint32_t kNobody = 65534;

class ExecuteCommandAsUser : public commandtest::CommandHarness {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "starting a command as the desktop user needs root: run this test as root";
        platform::UserAccount nobody;
        if (!platform::lookupUser(kNobody, nobody))
            GTEST_SKIP() << "no user " << kNobody << " (nobody) to stand for the desktop user";
        // A folder the desktop user can reach: the test root is private to root.
        std::string pattern = (std::filesystem::temp_directory_path() / "ambrel-command-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        namespace fs = std::filesystem;
        // mkdtemp opens the folder to its owner alone, and nobody has to get in to run the script.
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        script = folder + "/write-uid";
        {
            // The inner block closes the stream before the script is started; Linux refuses to
            // execute a file that is open for writing.
            std::ofstream out(script);
            // With -r, id prints the real user id and not the effective one.
            out << "#!/bin/sh\nid -ru > \"$1\"\n";
        }
        fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        platform::IdentityOverride identity;
        identity.desktopUser = std::optional<uint32_t>(kNobody);
        platform::setIdentityOverride(identity);
        makeClient(true);
    }
    void TearDown() override {
        platform::clearIdentityOverride();
        std::error_code ignored;
        // TearDown also runs after a skip in SetUp, when no folder has been made yet.
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }

    // An empty file anybody may write, for the command's answer.
    std::string answerFile(const std::string& name) {
        const std::string path = folder + "/" + name;
        // The file is made in advance because nobody may not create one in this folder. Its mode
        // is then set to 0666 explicitly, as the umask can take write permission from a new file.
        std::ofstream(path).close();
        std::filesystem::permissions(path, std::filesystem::perms::all & ~std::filesystem::perms::owner_exec &
                                               ~std::filesystem::perms::group_exec &
                                               ~std::filesystem::perms::others_exec);
        return path;
    }

    std::string folder;
    std::string script;
};

TEST_F(ExecuteCommandAsUser, RealUidOfTheStartedCommand) {
    struct Case {
        bool elevated;
        uint32_t flags;
        uint32_t uid;
    } cases[] = {
        {true, ConfigCache::kMapsDrives, kNobody},
        {true, 0, 0},
        {false, ConfigCache::kMapsDrives, 0},
    };
    int index = 0;
    // Only the first case meets both conditions. With either one missing the command keeps id 0,
    // the one the test runs with.
    for (const Case& c : cases) {
        SCOPED_TRACE(index);
        app.elevated = c.elevated;
        const std::string answer = answerFile("uid" + std::to_string(index++));
        client->executeCommand((script + " " + answer).c_str(), false, c.flags);
        EXPECT_EQ(waitForLine(answer), std::to_string(c.uid) + "\n");
    }
    EXPECT_TRUE(app.alerts().empty());
    // The desktop user's commands are ours to collect; those that ended are gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // collectEnded is called until it reports none left, since a command may write its answer
    // shortly before it ends. The deadline keeps a hanging one from blocking the test.
    while (CommandChildren::collectEnded() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(CommandChildren::collectEnded(), 0u);
}

} // namespace
