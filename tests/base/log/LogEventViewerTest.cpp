#include "base/log/LogEventViewer.h"

#include "fixtures/log/SyslogTest.h"
#include "platform/files/Paths.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const sourceKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\NewSource";

using LogEventViewerTest = SyslogTest;

TEST_F(LogEventViewerTest, ReportArrivesOnTheSystemLogSocket) {
    testing::internal::CaptureStdout();
    LogEventViewer viewer("Application", "TestSource", "");
    testing::internal::GetCapturedStdout();
    const char* strings[] = {"service started", nullptr, "version 2"};
    ASSERT_TRUE(viewer.report(4, 1001, 3, strings));
    EXPECT_EQ(syslog.receive(),
              "<14>Nov 14 22:13:20 TestSource[" + pid + "]: [1001] service started; version 2");
    ASSERT_TRUE(viewer.report(1, 7)); // no strings
    EXPECT_EQ(syslog.receive(), "<11>Nov 14 22:13:20 TestSource[" + pid + "]: [7]");
}

TEST_F(LogEventViewerTest, ErrorAndWarningLinesBecomeEvents) {
    testing::internal::CaptureStdout();
    LogEventViewer viewer("Application", "TestSource", "");
    testing::internal::GetCapturedStdout();
    viewer.write("2023-11-14T22:13:20Z ERROR: disk full\n", 1);
    EXPECT_EQ(syslog.receive(),
              "<11>Nov 14 22:13:20 TestSource[" + pid + "]: 2023-11-14T22:13:20Z ERROR: disk full");
    viewer.write("2023-11-14T22:13:20Z WARNING: slow\n", 2);
    EXPECT_EQ(syslog.receive(),
              "<12>Nov 14 22:13:20 TestSource[" + pid + "]: 2023-11-14T22:13:20Z WARNING: slow");
    for (unsigned level : {0u, 3u, 4u, 5u})
        viewer.write("not an event\n", level);
    ASSERT_TRUE(viewer.report(4, 99)); // the next datagram is this marker: the lines above sent nothing
    EXPECT_EQ(syslog.receive(), "<14>Nov 14 22:13:20 TestSource[" + pid + "]: [99]");
}

TEST_F(LogEventViewerTest, RegistersTheSourceWhenTheMachineHiveIsWritable) {
    platform::HKEY key = nullptr;
    ASSERT_NE(platform::regOpenKey(platform::HKEY_LOCAL_MACHINE, sourceKey, platform::KEY_READ, &key), 0);
    testing::internal::CaptureStdout();
    LogEventViewer viewer("Application", "NewSource", "%SystemRoot%\\msg.dll");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(viewer.isSourceRegistered());

    ASSERT_EQ(platform::regOpenKey(platform::HKEY_LOCAL_MACHINE, sourceKey, platform::KEY_READ, &key), 0);
    char text[64];
    uint32_t type = 0, size = sizeof text;
    EXPECT_EQ(platform::regQueryValue(key, "EventMessageFile", &type, text, &size), 0);
    EXPECT_EQ(type, platform::REG_EXPAND_SZ);
    EXPECT_STREQ(text, "%SystemRoot%\\msg.dll");
    size = sizeof text;
    EXPECT_EQ(platform::regQueryValue(key, "CategoryMessageFile", &type, text, &size), 0);
    EXPECT_STREQ(text, "%SystemRoot%\\msg.dll");
    uint32_t number = 0;
    size = sizeof number;
    EXPECT_EQ(platform::regQueryValue(key, "TypesSupported", &type, &number, &size), 0);
    EXPECT_EQ(type, platform::REG_DWORD);
    EXPECT_EQ(number, 7u);
    size = sizeof number;
    EXPECT_EQ(platform::regQueryValue(key, "CategoryCount", &type, &number, &size), 0);
    EXPECT_EQ(number, 1u);
    platform::regCloseKey(key);
    platform::regDeleteKey(platform::HKEY_LOCAL_MACHINE, sourceKey);
}

// Makes the machine hive read-only for the test's user while it lives, as it is for every user
// but root on a real system.
class ReadOnlyMachineHive {
public:
    ReadOnlyMachineHive() : hive(platform::Paths::systemHiveDatabase()) {
        platform::HKEY software = nullptr; // the hive exists, as on a real system
        platform::regCreateKey(platform::HKEY_LOCAL_MACHINE, "SOFTWARE", &software);
        platform::regCloseKey(software);
        chmod(hive.c_str(), 0444);
    }
    ~ReadOnlyMachineHive() { chmod(hive.c_str(), 0644); }

private:
    const std::string hive;
};

// Opens a folder to every user while it lives.
class OpenedFolder {
public:
    explicit OpenedFolder(std::string folder) : folder(std::move(folder)) {
        stat(this->folder.c_str(), &original);
        chmod(this->folder.c_str(), 0755);
    }
    ~OpenedFolder() { chmod(folder.c_str(), original.st_mode & 07777); }

private:
    const std::string folder;
    struct stat original {};
};

// Runs body as the unprivileged user nobody in a child process; gives what it printed on standard
// output and whether body returned true.
std::pair<std::string, bool> runAsNobody(const std::function<bool()>& body) {
    int output[2];
    if (pipe(output) != 0)
        return {"", false};
    const pid_t child = fork();
    if (child == 0) {
        close(output[0]);
        dup2(output[1], STDOUT_FILENO);
        const bool worked = setgid(65534) == 0 && setuid(65534) == 0 && body();
        std::fflush(stdout);
        _exit(worked ? 0 : 1);
    }
    close(output[1]);
    std::string printed;
    char buffer[256];
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, static_cast<std::size_t>(n));
    close(output[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return {printed, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// What an ordinary user sees: the machine hive cannot be written, so registration fails with its
// message on standard output, and the sink still reports.
TEST_F(LogEventViewerTest, UserWithoutWriteAccessGetsTheMessageAndAWorkingSink) {
    ReadOnlyMachineHive readOnly;
    auto attempt = [] {
        LogEventViewer viewer("Application", "UserSource", "");
        return !viewer.isSourceRegistered() && viewer.report(2, 3);
    };
    std::pair<std::string, bool> result;
    if (geteuid() != 0) {
        testing::internal::CaptureStdout();
        result.second = attempt();
        result.first = testing::internal::GetCapturedStdout();
    } else {
        // Root writes any file, so the attempt runs as another user, who may pass the folders on
        // the way and write to the socket standing in for /dev/log.
        const std::string hive = platform::Paths::systemHiveDatabase();
        OpenedFolder root(platform::Paths::root());
        OpenedFolder machine(hive.substr(0, hive.rfind('/')));
        OpenedFolder sockets(syslog.path.substr(0, syslog.path.rfind('/')));
        chmod(syslog.path.c_str(), 0777);
        result = runAsNobody(attempt);
    }
    EXPECT_TRUE(result.second);
    EXPECT_EQ(result.first, "Could not create the registry key.\n");
    const std::string datagram = syslog.receive();
    EXPECT_EQ(datagram.substr(0, 31), "<12>Nov 14 22:13:20 UserSource[");
    EXPECT_EQ(datagram.substr(datagram.size() - 6), "]: [3]");
}

} // namespace
