/*
 * Checks what the platform code reports about who runs the program: administrator state, process
 * tokens, the desktop user and account data. The fixture removes PKEXEC_UID and SUDO_UID before
 * each test and afterwards drops the override and restores the old values, so tests may change
 * that shared state freely. Most expected values are computed from geteuid() or getuid(), which
 * lets the same test pass for root and for an ordinary user.
 */
#include "platform/process/Identity.h"

#include "platform/process/Process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

// Puts the environment and the overrides back after every test.
class Identity : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
            // The value is copied before unsetenv, since the pointer from getenv may not outlive a
            // change to the environment. A variable that was not set is not saved, and so stays
            // unset afterwards.
            if (const char* value = std::getenv(name))
                saved.emplace_back(name, value);
            unsetenv(name);
        }
    }
    void TearDown() override {
        platform::clearIdentityOverride();
        // Both names are removed first because saved holds only what existed before the test; a
        // variable the test added itself would otherwise leak into the next one.
        unsetenv("PKEXEC_UID");
        unsetenv("SUDO_UID");
        for (const auto& [name, value] : saved)
            setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(Identity, AdministratorIsRootUnlessOverridden) {
    EXPECT_EQ(platform::isAdministrator(), geteuid() == 0);
    platform::IdentityOverride identity;
    // The override states the opposite of the truth, so the next check can pass only if the
    // override is what answers.
    identity.administrator = geteuid() != 0;
    platform::setIdentityOverride(identity);
    EXPECT_EQ(platform::isAdministrator(), geteuid() != 0);
    platform::clearIdentityOverride();
    EXPECT_EQ(platform::isAdministrator(), geteuid() == 0);
}

TEST_F(Identity, OwnTokenFollowsTheEffectiveUid) {
    platform::ProcessToken token;
    ASSERT_TRUE(platform::processToken(platform::currentProcessId(), token));
    EXPECT_EQ(token.uid, geteuid());
    EXPECT_EQ(token.elevated, geteuid() == 0);
    EXPECT_EQ(token.integrity, geteuid() == 0 ? platform::kHighIntegrity : platform::kMediumIntegrity);
}

TEST_F(Identity, RootElevatedForAUserHasTheFullType) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the elevation type of root is seen only when running as root";
    platform::ProcessToken token;
    ASSERT_TRUE(platform::processToken(platform::currentProcessId(), token));
    EXPECT_EQ(token.elevationType, platform::ElevationType::Default);
    setenv("SUDO_UID", "1000", 1);
    ASSERT_TRUE(platform::processToken(platform::currentProcessId(), token));
    EXPECT_EQ(token.elevationType, platform::ElevationType::Full);
    // Text that is not a number counts as no variable at all, so the type falls back from Full to
    // Default.
    setenv("SUDO_UID", "not a uid", 1);
    ASSERT_TRUE(platform::processToken(platform::currentProcessId(), token));
    EXPECT_EQ(token.elevationType, platform::ElevationType::Default);
}

TEST_F(Identity, NoTokenForNoProcess) {
    platform::ProcessToken token;
    // The last value is 1073741808, far above the largest pid Linux hands out, so no running
    // process can have it.
    for (int pid : {0, -1, 0x3ffffff0}) {
        errno = 0;
        EXPECT_FALSE(platform::processToken(pid, token)) << pid;
        EXPECT_EQ(errno, ESRCH) << pid;
    }
}

TEST_F(Identity, OverriddenTokenIsOnlyOurOwn) {
    platform::ProcessToken fake;
    fake.uid = 4242;
    fake.elevated = true;
    fake.elevationType = platform::ElevationType::Limited;
    fake.integrity = 0x1000;
    platform::IdentityOverride identity;
    identity.token = fake;
    platform::setIdentityOverride(identity);

    platform::ProcessToken token;
    ASSERT_TRUE(platform::processToken(platform::currentProcessId(), token));
    EXPECT_EQ(token.uid, 4242u);
    EXPECT_EQ(token.elevationType, platform::ElevationType::Limited);
    EXPECT_EQ(token.integrity, 0x1000u);
    // Reusing the token that still holds 4242 also catches a call that succeeds without filling it
    // in.
    ASSERT_TRUE(platform::processToken(1, token));
    EXPECT_NE(token.uid, 4242u);
}

TEST_F(Identity, DesktopUserComesFromPkexecThenSudoThenTheRealUid) {
    const std::optional<uint32_t> own =
        getuid() != 0 ? std::optional<uint32_t>(getuid()) : std::optional<uint32_t>();
    EXPECT_EQ(platform::desktopUserId(), own);
    setenv("SUDO_UID", "2002", 1);
    EXPECT_EQ(platform::desktopUserId(), std::optional<uint32_t>(2002));
    setenv("PKEXEC_UID", "1001", 1);
    EXPECT_EQ(platform::desktopUserId(), std::optional<uint32_t>(1001));
    // PKEXEC_UID must be a number as a whole: "10x1" is not read as 10, and SUDO_UID, still 2002,
    // decides instead.
    setenv("PKEXEC_UID", "10x1", 1);
    EXPECT_EQ(platform::desktopUserId(), std::optional<uint32_t>(2002));
    setenv("SUDO_UID", "", 1);
    EXPECT_EQ(platform::desktopUserId(), own);
}

TEST_F(Identity, DesktopUserCanBeOverriddenToNone) {
    setenv("SUDO_UID", "2002", 1);
    platform::IdentityOverride identity;
    // An override that says "no user" differs from having no override: without it, SUDO_UID would
    // give 2002 here.
    identity.desktopUser = std::optional<uint32_t>();
    platform::setIdentityOverride(identity);
    EXPECT_EQ(platform::desktopUserId(), std::nullopt);
    identity.desktopUser = std::optional<uint32_t>(77);
    platform::setIdentityOverride(identity);
    EXPECT_EQ(platform::desktopUserId(), std::optional<uint32_t>(77));
}

TEST_F(Identity, AccountsComeFromTheUserDatabase) {
    platform::UserAccount account;
    ASSERT_TRUE(platform::lookupUser(0, account));
    EXPECT_EQ(account.name, "root");
    EXPECT_EQ(account.gid, 0u);
    EXPECT_EQ(account.home, "/root");
    errno = 0;
    // The uid is above 2147483647, so it would turn negative if it passed through a signed 32-bit
    // integer.
    EXPECT_FALSE(platform::lookupUser(4000000000u, account));
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
