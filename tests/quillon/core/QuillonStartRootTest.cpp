// test-label: root
// The quillon program's start: what it makes is never open to other users whatever umask it was
// started under, it will not run on files that another user could have replaced, and its log goes
// to the file named on its command line but never into another user's file.
#include "fixtures/network/TestNetwork.h"
#include "fixtures/privileged/QuillonProgram.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Prepares a folder tree under AMBREL_ROOT, runs the built program on it through runOnce, and then
// looks at what is left: file modes, contents, error text and exit status. runOnce keeps the exit
// status in the fixture, where the next run overwrites it, so it has to be checked before that. A
// test may point AMBREL_ROOT at another folder, and TearDown puts the first value back. Giving
// files to another user needs root.
constexpr uid_t kNobody = 65534;

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string contentOf(const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// Looks at a link itself, not at its target, and keeps the permission bits without the file type.
// A missing file gives 0, which fails a comparison with an exact mode but would pass a test for
// unwanted bits.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class QuillonStartRoot : public testnet::NamespaceTest {
protected:
    void SetUp() override {
        testnet::NamespaceTest::SetUp();
        root = std::getenv("AMBREL_ROOT");
    }
    void TearDown() override { setenv("AMBREL_ROOT", root.c_str(), 1); }
    // Runs the program until it is ready (then stops it) or ends; true when it was ready.
    bool runOnce(QuillonProgram& program, const std::vector<std::string>& options = {}, mode_t mask = 022) {
        // A program that could not be started leaves status as it was.
        if (!program.start(options, mask))
            return false;
        const bool ready = program.waitReadyOrEnd();
        program.signal(SIGTERM);
        status = program.wait();
        return ready;
    }

    std::string root;
    // The raw wait status of the last run, to be read with WIFEXITED and WEXITSTATUS.
    int status = -1;
};

TEST_F(QuillonStartRoot, UnderUmask000NothingItMakesIsWritableByOthers) {
    QuillonProgram program;
    // A mask of 0 removes no bits, so the modes below are the ones the program chose itself.
    ASSERT_TRUE(runOnce(program, {}, 0)) << program.errorText();
    const std::string machine = root + "/machine";
    const std::string secret = machine + "/state/quillon.secret";
    EXPECT_EQ(modeOf(machine), 0755u);
    EXPECT_EQ(modeOf(machine + "/state"), 0755u);
    EXPECT_EQ(modeOf(secret), 0640u);
    EXPECT_EQ(contentOf(secret).size(), 21u);
    // 022 holds the write bits of group and others: 0640 & 022 is 0, while 0664 & 022 is 020 and
    // would fail.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(machine))
        EXPECT_EQ(modeOf(entry.path().string()) & 022, 0u) << entry.path();
}

// One flaw to plant and the end of the message it must cause. The lambdas capture nothing, as they
// must to convert to a plain function pointer. The text in why starts right after the case's root
// folder.
struct Planted {
    const char* name;
    void (*plant)(const std::string& machine);
    const char* why;
};

void folder(const std::string& path, uid_t owner, mode_t mode) {
    fs::create_directories(path);
    chown(path.c_str(), owner, 0);
    // Sets the exact mode whatever the umask: a folder asked for with 0777 would be created as
    // 0755 under umask 022.
    chmod(path.c_str(), mode);
}

TEST_F(QuillonStartRoot, RefusesToStartOnFilesAnotherUserCouldHaveReplaced) {
    const Planted cases[] = {
        {"group-writable data folder", [](const std::string& machine) { folder(machine, 0, 0775); },
         "/machine is writable by group or others"},
        {"data folder of another user", [](const std::string& machine) { folder(machine, kNobody, 0755); },
         "/machine is owned by uid 65534"},
        {"database of another user",
         [](const std::string& machine) {
             // The folder itself is in order, so only the file in it can cause the refusal.
             folder(machine, 0, 0755);
             // Creates an empty file, closed again at the end of the statement and so there for
             // chown.
             std::ofstream(machine + "/hklm.db") << "";
             chown((machine + "/hklm.db").c_str(), kNobody, 0);
         },
         "/machine/hklm.db is owned by uid 65534"},
        {"database others may write",
         [](const std::string& machine) {
             folder(machine, 0, 0755);
             // Planted without hklm.db beside it, so this file alone has to be enough for a
             // refusal.
             std::ofstream(machine + "/hklm.db-wal") << "";
             chmod((machine + "/hklm.db-wal").c_str(), 0666);
         },
         "/machine/hklm.db-wal is writable by group or others"},
        {"secret folder others may write",
         [](const std::string& machine) {
             folder(machine, 0, 0755);
             folder(machine + "/state", 0, 0777);
         },
         "/machine/state is writable by group or others"},
    };
    int index = 0;
    for (const Planted& item : cases) {
        SCOPED_TRACE(item.name);
        // Each case gets a fresh folder, case-0 to case-4, so no flaw carries over to the next.
        const std::string caseRoot = root + "/case-" + std::to_string(index++);
        folder(caseRoot, 0, 0755);
        // Set before the program starts, so that it works on this case's folder.
        setenv("AMBREL_ROOT", caseRoot.c_str(), 1);
        item.plant(caseRoot + "/machine");
        QuillonProgram program;
        EXPECT_FALSE(runOnce(program));
        // The program must end by itself with an error; death by the SIGTERM from runOnce would
        // not count as an exit.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
        // The first case expects the root folder followed by "/case-0/machine is writable by group
        // or others".
        EXPECT_NE(program.errorText().find("QUILLON: REFUSING TO START, " + caseRoot + item.why),
                  std::string::npos)
            << program.errorText();
        // The refusal has to come before the secret is made.
        EXPECT_FALSE(fs::exists(caseRoot + "/machine/state/quillon.secret"));
    }
}

TEST_F(QuillonStartRoot, LogGoesToTheNamedFileButNeverIntoAnotherUsersFile) {
    const std::string named = root + "/named.log";
    QuillonProgram program;
    ASSERT_TRUE(runOnce(program, {"-log-file", named, "-log-level", "3"})) << program.errorText();
    EXPECT_NE(contentOf(named).find("Tarnhollow Ambrel Quillon v1.0"), std::string::npos);
    EXPECT_EQ(modeOf(named), 0600u);

    const std::string foreign = root + "/foreign.log";
    std::ofstream(foreign) << "his\n";
    // The text is written first, so the file has contents to lose when it changes owner.
    chown(foreign.c_str(), kNobody, 0);
    const std::string target = root + "/target.log";
    std::ofstream(target) << "target\n";
    const std::string link = root + "/link.log";
    // The target belongs to root, so here it is the link alone that must be refused.
    fs::create_symlink(target, link);
    for (const std::string& path : {foreign, link}) {
        QuillonProgram refused;
        // A refused log file does not stop the start: the program still becomes ready and reports
        // the problem in its error text.
        ASSERT_TRUE(runOnce(refused, {"-log-file", path, "-log-level", "3"})) << refused.errorText();
        EXPECT_NE(refused.errorText().find("LOG: COULD NOT OPEN LOG FILE " + path), std::string::npos)
            << refused.errorText();
    }
    // Neither file was cut short or added to, and the link was not followed to its target.
    EXPECT_EQ(contentOf(foreign), "his\n");
    EXPECT_EQ(contentOf(target), "target\n");
}

} // namespace
