// test-label: root
// The hand-off as root: the block and the event belong to the desktop user alone, and a child
// started as that user (the real start, not a stand-in, of a copy he can reach) maps for it and
// answers.
#include "platform/process/Identity.h"
#include "session/drives/CGuidGen.h"
#include "session/drives/CSharedMemory.h"
#include "session/support/MapDriveTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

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

// The child program copied into a folder of its own below /tmp that every user may pass through:
// the build folder may lie below one only its owner can enter (a clone in a `mktemp -d` folder).
// The folder goes with the object.
class ReachableCopy {
public:
    explicit ReachableCopy(const std::filesystem::path& program) {
        char pattern[] = "/tmp/ambrel-desktop-child.XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        folder = pattern;
        std::error_code failed;
        const std::filesystem::path copy = folder / program.filename();
        if (chmod(folder.c_str(), 0711) == 0 && std::filesystem::copy_file(program, copy, failed) &&
            chmod(copy.c_str(), 0755) == 0)
            path = copy;
    }
    ~ReachableCopy() {
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }
    ReachableCopy(const ReachableCopy&) = delete;
    ReachableCopy& operator=(const ReachableCopy&) = delete;

    std::filesystem::path path; // empty when the copy failed

private:
    std::filesystem::path folder;
};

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
    const ReachableCopy child(drivetest::childProgram());
    ASSERT_FALSE(child.path.empty()) << "no copy of " << drivetest::childProgram() << " below /tmp";
    ASSERT_TRUE(reachableByOthers(child.path)) << child.path;
    app.elevated = true;
    makeClient([&child](MapDriveServices& services) { services.childProgram = child.path.string(); });
    // The child answers "whoami" with the uid it runs as.
    EXPECT_EQ(map({drive(u"\\\\srv\\whoami", u"P:"), drive(u"\\\\srv\\docs", u"Q:")}),
              (std::list<std::u16string>{u"65534", u"Q:"}));
    EXPECT_TRUE(drives.uses.empty());
}

} // namespace
