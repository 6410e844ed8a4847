// test-label: root
// The hand-off as root: the block and the event belong to the desktop user alone, and a child
// started as that user (the real start, not a stand-in) maps for it and answers.
#include "platform/process/Identity.h"
#include "session/drives/CGuidGen.h"
#include "session/drives/CSharedMemory.h"
#include "session/support/MapDriveTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace {

using drivetest::drive;
using drivetest::MapDriveFixture;

constexpr uint32_t kDesktopUser = 65534;

std::string newName() {
    return CGuidGen(platform::randomBytes).text();
}

// Whether every folder above path lets other users through.
bool reachableByOthers(const std::filesystem::path& path) {
    for (std::filesystem::path folder = path.parent_path(); !folder.empty() && folder != folder.root_path();
         folder = folder.parent_path()) {
        struct stat status {};
        if (stat(folder.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0)
            return false;
    }
    return true;
}

class DesktopUserDrives : public MapDriveFixture {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to give the block to another user and start a child as that user";
        platform::UserAccount account;
        if (!platform::lookupUser(kDesktopUser, account))
            GTEST_SKIP() << "no account " << kDesktopUser << " to stand for the desktop user";
        platform::IdentityOverride identity;
        identity.desktopUser = std::optional<uint32_t>(kDesktopUser);
        platform::setIdentityOverride(identity);
    }
    void TearDown() override { platform::clearIdentityOverride(); }

    // Mode and owner of a file below /dev/shm; false when it is not there.
    static bool ownership(const std::string& file, mode_t& mode, uid_t& owner) {
        struct stat status {};
        if (lstat(("/dev/shm/" + file).c_str(), &status) != 0)
            return false;
        mode = status.st_mode & 07777;
        owner = status.st_uid;
        return S_ISREG(status.st_mode);
    }
};

TEST_F(DesktopUserDrives, TheBlockAndTheEventAreTheDesktopUsersAlone) {
    CSharedMemory memory(newName(), newName());
    ASSERT_TRUE(memory.create(64, kDesktopUser));
    ASSERT_TRUE(memory.namedEvent().isOpen());
    for (const std::string& file : {memory.mappingName, "sem." + memory.eventName}) {
        SCOPED_TRACE(file);
        mode_t mode = 0;
        uid_t owner = 0;
        ASSERT_TRUE(ownership(file, mode, owner));
        EXPECT_EQ(mode, 0600u);
        EXPECT_EQ(owner, kDesktopUser);
    }
    memory.close();
    mode_t mode = 0;
    uid_t owner = 0;
    EXPECT_FALSE(ownership(memory.mappingName, mode, owner));
    EXPECT_FALSE(ownership("sem." + memory.eventName, mode, owner));
}

TEST_F(DesktopUserDrives, AChildStartedAsTheDesktopUserMapsForIt) {
    if (!reachableByOthers(drivetest::childProgram()))
        GTEST_SKIP() << "the desktop user cannot reach " << drivetest::childProgram();
    app.elevated = true;
    makeClient([](MapDriveServices& services) { services.childProgram = drivetest::childProgram(); });
    // The child answers "whoami" with the uid it runs as.
    EXPECT_EQ(map({drive(u"\\\\srv\\whoami", u"P:"), drive(u"\\\\srv\\docs", u"Q:")}),
              (std::list<std::u16string>{u"65534", u"Q:"}));
    EXPECT_TRUE(drives.uses.empty());
}

} // namespace
