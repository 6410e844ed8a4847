// test-label: unit
// The service's secret file: made at the first start, kept afterwards, and no way in without it.
#include "base/log/LogModule.h"
#include "base/log/Logger.h"
#include "quillon/util/HelperUtils.h"
#include "quillon/util/QuillonSettings.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class LogText : public LogModule {
public:
    void write(const std::string& line, unsigned) override { text += line; }
    std::string text;
};

std::string contentOf(const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

class HelperSecret : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::string(std::getenv("AMBREL_ROOT")) + "/secret-folder";
        std::filesystem::create_directories(folder);
        path = folder + "/quillon.secret";
        quillon_settings().secretFile = path;
        // The group the file is given: one the test's user may give its files.
        quillon_settings().clientGroup = getgrgid(getegid())->gr_name;
        log = new LogText();
        ScopedLock guard(Logger::getMutex());
        Logger::getInstance()->setLevel(5);
        Logger::getInstance()->addModule("text", log);
    }
    void TearDown() override {
        quillon_settings_reset();
        Logger::releaseInstance();
    }
    bool clientGetsIn() {
        uint8_t secret[HELPER_SECRET_SIZE];
        return helper_util_load_secret(secret);
    }

    std::string folder;
    std::string path;
    LogText* log = nullptr; // owned by the logger
};

TEST_F(HelperSecret, MadeAtTheFirstStartForRootAndTheClientGroupOnly) {
    const mode_t previous = umask(0); // the starter's umask must not matter
    EXPECT_EQ(helper_secret_init(), 0);
    umask(previous);
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_EQ(info.st_gid, getegid());
    const std::string made = contentOf(path);
    ASSERT_EQ(made.size(), 21u);
    for (size_t index = 0; index < 20; ++index)
        EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(made[index]))) << made;
    EXPECT_EQ(made[20], '\n');
    EXPECT_NE(log->text.find("UTIL: CREATED SECRET FILE"), std::string::npos);
    EXPECT_TRUE(clientGetsIn());
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));

    // The next start keeps it; another machine gets another one.
    EXPECT_EQ(helper_secret_init(), 0);
    EXPECT_EQ(contentOf(path), made);
    quillon_settings().secretFile = folder + "/other.secret";
    EXPECT_EQ(helper_secret_init(), 0);
    EXPECT_NE(contentOf(folder + "/other.secret"), made);
}

// A secret made while the client group did not exist yet is root's alone; once the group exists
// the next start gives it the file, and while it does not the start says only root can read it
// and makes that true.
TEST_F(HelperSecret, AnExistingSecretGoesToTheClientGroupOnceItExists) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another group";
    const group* daemonGroup = getgrnam("daemon");
    ASSERT_NE(daemonGroup, nullptr);
    const gid_t clientGroup = daemonGroup->gr_gid;
    std::ofstream(path) << "QWERTYUIOPASDFGHJKLZ\n";
    ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);

    // Said at the service's default level, where nothing else tells the administrator.
    quillon_settings().clientGroup = "no-such-group-ambrel";
    Logger::getInstance()->setLevel(1);
    EXPECT_EQ(helper_secret_init(), 0);
    EXPECT_NE(log->text.find("UTIL: NO GROUP no-such-group-ambrel, ONLY ROOT CAN READ THE SECRET: MAKE IT "
                             "(groupadd --system no-such-group-ambrel)"),
              std::string::npos)
        << log->text;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    quillon_settings().clientGroup = "daemon";
    EXPECT_EQ(helper_secret_init(), 0);
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, clientGroup);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(contentOf(path), "QWERTYUIOPASDFGHJKLZ\n");
    EXPECT_TRUE(clientGetsIn());

    // The group deleted: its old number, which a group made later may get, reads it no more.
    quillon_settings().clientGroup = "no-such-group-ambrel";
    EXPECT_EQ(helper_secret_init(), 0);
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(contentOf(path), "QWERTYUIOPASDFGHJKLZ\n");
}

struct Unusable {
    const char* name;
    void (*make)(const std::string& path);
    const char* why;
};

TEST_F(HelperSecret, WithoutAUsableFileEveryClientIsRefusedAndTheReasonLogged) {
    const Unusable cases[] = {
        {"no folder",
         [](const std::string&) {
             std::filesystem::remove_all(std::getenv("AMBREL_ROOT") + std::string("/secret-folder"));
         },
         "cannot be created"},
        {"others may write it",
         [](const std::string& path) {
             std::ofstream(path) << "QWERTYUIOPASDFGHJKLZ\n";
             chmod(path.c_str(), 0666);
         },
         "writable by group or others"},
        {"not a secret", [](const std::string& path) { std::ofstream(path) << "short\n"; },
         "does not hold 20 letters"},
    };
    for (const Unusable& item : cases) {
        SCOPED_TRACE(item.name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        item.make(path);
        const std::string before = contentOf(path);
        log->text.clear();
        EXPECT_EQ(helper_secret_init(), 0); // the service still runs
        EXPECT_NE(log->text.find("NO USABLE SECRET FILE " + path + " (" + item.why), std::string::npos)
            << log->text;
        EXPECT_EQ(contentOf(path), before); // never replaced
        EXPECT_FALSE(clientGetsIn());
        EXPECT_NE(log->text.find("REFUSED SECRET FILE"), std::string::npos);
    }
}

} // namespace
