// test-label: root
#include "platform/files/Paths.h"
#include "platform/registry/Registry.h"

#include "fixtures/process/ChildOutput.h"
#include "fixtures/process/ScopedAmbrelRoot.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

using namespace platform;

namespace {

constexpr uid_t kNobody = 65534;

// Runs body in a child process and returns what it writes to the pipe; the child fails (and the
// text says why) when it cannot become the given user.
std::string runInChild(uid_t user, const std::function<std::string()>& body, int& exitStatus) {
    ChildOutput output;
    const pid_t child = fork();
    if (child == 0) {
        std::string text;
        if (user != 0 && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0))
            text = std::string("cannot become user: ") + std::strerror(errno);
        else
            text = body();
        const ssize_t written = write(output.writeEnd(), text.data(), text.size());
        _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    std::string text = output.readAll();
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        exitStatus = -1;
    else
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return text;
}

std::string line(const char* what, int status) {
    return std::string(what) + " " + std::to_string(status) + "\n";
}

// Every access a user who may only read HKEY_LOCAL_MACHINE tries, with its result.
std::string tryMachineHive() {
    std::string report;
    std::uint32_t value = 0;
    std::uint32_t size = sizeof value;
    report += line("query", regQueryValue(HKEY_LOCAL_MACHINE, "Installed", nullptr, &value, &size));
    report += line("value", static_cast<int>(value));
    HKEY key = nullptr;
    report += line("open for reading", regOpenKey(HKEY_LOCAL_MACHINE, "Software\\Vendor", KEY_READ, &key));
    std::string name;
    report += line("enumerate", regEnumKey(key, 0, name));
    report += "subkey " + name + "\n";
    report += line("set through read handle", regSetDwordValue(key, "X", 1));
    report += line("delete value through read handle", regDeleteValue(key, "Version"));
    report += line("close", regCloseKey(key));
    HKEY other = nullptr;
    report += line("open for writing", regOpenKey(HKEY_LOCAL_MACHINE, "Software\\Vendor", KEY_WRITE, &other));
    report += line("create new key", regCreateKey(HKEY_LOCAL_MACHINE, "Software\\Other", &other));
    report += line("create existing key", regCreateKey(HKEY_LOCAL_MACHINE, "Software\\Vendor", &other));
    report += line("set value", regSetDwordValue(HKEY_LOCAL_MACHINE, "Installed", 2));
    report += line("delete value", regDeleteValue(HKEY_LOCAL_MACHINE, "Installed"));
    report += line("delete key", regDeleteKey(HKEY_LOCAL_MACHINE, "Software\\Vendor\\Child"));
    return report;
}

const char* const kExpected = "query 0\n"
                              "value 1\n"
                              "open for reading 0\n"
                              "enumerate 0\n"
                              "subkey Child\n"
                              "set through read handle 5\n"
                              "delete value through read handle 5\n"
                              "close 0\n"
                              "open for writing 5\n"
                              "create new key 5\n"
                              "create existing key 5\n"
                              "set value 5\n"
                              "delete value 5\n"
                              "delete key 5\n";

std::string fillMachineHive() {
    HKEY key = nullptr;
    std::string report = line("create", regCreateKey(HKEY_LOCAL_MACHINE, "Software\\Vendor\\Child", &key));
    report += line("close", regCloseKey(key));
    report += line("set", regSetDwordValue(HKEY_LOCAL_MACHINE, "Installed", 1));
    return report;
}

class RegistryAccessRootTest : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: the test drops a child process to uid 65534";
        // The test main's folders are private; the other user must be able to reach the hive.
        const std::string machine = std::filesystem::path(Paths::systemHiveDatabase()).parent_path().string();
        for (const std::string& folder :
             {std::filesystem::path(root.path()).parent_path().string(), root.path(), machine})
            ASSERT_EQ(chmod(folder.c_str(), 0755), 0) << folder;
    }

    ScopedAmbrelRoot root;
};

TEST_F(RegistryAccessRootTest, OtherUserReadsWhileTheWriterIsGone) {
    int status = -1;
    ASSERT_EQ(runInChild(0, fillMachineHive, status), "create 0\nclose 0\nset 0\n");
    ASSERT_EQ(status, 0);
    struct stat info {};
    ASSERT_EQ(stat(Paths::systemHiveDatabase().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    EXPECT_EQ(runInChild(kNobody, tryMachineHive, status), kExpected);
    EXPECT_EQ(status, 0);
}

TEST_F(RegistryAccessRootTest, OtherUserReadsWhileTheWriterIsConnected) {
    int status = -1;
    ASSERT_EQ(fillMachineHive(), "create 0\nclose 0\nset 0\n");
    EXPECT_EQ(runInChild(kNobody, tryMachineHive, status), kExpected);
    EXPECT_EQ(status, 0);

    // Nothing the other user tried changed the hive.
    std::uint32_t value = 0;
    std::uint32_t size = sizeof value;
    EXPECT_EQ(regQueryValue(HKEY_LOCAL_MACHINE, "Installed", nullptr, &value, &size), kRegSuccess);
    EXPECT_EQ(value, 1u);
    HKEY key = nullptr;
    EXPECT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, "Software\\Other", KEY_READ, &key), kRegNotFound);
}

TEST_F(RegistryAccessRootTest, OtherUserReadsAHiveWithoutJournalFiles) {
    int status = -1;
    ASSERT_EQ(runInChild(0, fillMachineHive, status), "create 0\nclose 0\nset 0\n");
    // A hive copied or written by other means may come without the WAL files, which the reader
    // may not make. Fold the WAL into the file first, as a clean close by its last writer does.
    const std::string hive = Paths::systemHiveDatabase();
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(hive.c_str(), &database), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(database, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(database);
    std::filesystem::remove(hive + "-wal");
    std::filesystem::remove(hive + "-shm");

    EXPECT_EQ(runInChild(kNobody, tryMachineHive, status), kExpected);
    EXPECT_EQ(status, 0);
}

TEST_F(RegistryAccessRootTest, OtherUserKeepsSeeingWhatRootWritesLater) {
    int status = -1;
    ASSERT_EQ(runInChild(0, fillMachineHive, status), "create 0\nclose 0\nset 0\n");
    int toReader[2];
    int toWriter[2];
    ASSERT_EQ(pipe(toReader), 0);
    ASSERT_EQ(pipe(toWriter), 0);
    const auto readInstalled = [] {
        std::uint32_t value = 0;
        std::uint32_t size = sizeof value;
        const int result = regQueryValue(HKEY_LOCAL_MACHINE, "Installed", nullptr, &value, &size);
        return std::to_string(result) + ":" + std::to_string(value) + "\n";
    };
    // The reader keeps its connection between the two reads; the writers come and go.
    const auto reader = [&] {
        std::string report = readInstalled();
        char signal = 'r';
        if (write(toWriter[1], &signal, 1) != 1 || read(toReader[0], &signal, 1) != 1)
            return report + "no signal\n";
        return report + readInstalled();
    };
    ChildOutput output;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string text = "cannot become user\n";
        if (setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0)
            text = reader();
        _exit(write(output.writeEnd(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0
                                                                                                      : 1);
    }
    // Only the child keeps these ends, so its end is seen if it stops early.
    close(toWriter[1]);
    close(toReader[0]);
    char signal = 'w';
    const bool ready = read(toWriter[0], &signal, 1) == 1;
    EXPECT_TRUE(ready);
    if (ready) {
        const auto update = [] { return line("set", regSetDwordValue(HKEY_LOCAL_MACHINE, "Installed", 2)); };
        EXPECT_EQ(runInChild(0, update, status), "set 0\n");
    }
    EXPECT_EQ(write(toReader[1], &signal, 1), 1);
    close(toReader[1]);
    close(toWriter[0]);
    EXPECT_EQ(output.readAll(), "0:1\n0:2\n");
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
}

TEST_F(RegistryAccessRootTest, OtherUserWithoutAHiveReadsNothingAndWritesNothing) {
    int status = -1;
    const auto probe = [] {
        std::uint32_t size = 0;
        std::string report =
            line("query", regQueryValue(HKEY_LOCAL_MACHINE, "Installed", nullptr, nullptr, &size));
        report += line("set", regSetDwordValue(HKEY_LOCAL_MACHINE, "Installed", 1));
        return report;
    };
    EXPECT_EQ(runInChild(kNobody, probe, status), "query 2\nset 5\n");
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(std::filesystem::exists(Paths::systemHiveDatabase()));
}

} // namespace
