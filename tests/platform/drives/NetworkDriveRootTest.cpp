// test-label: root
// Drives mapped from a Samba server in the test's own network namespace through the user-level SMB
// client, read through the drive folder, and cancelled again.
#include "platform/drives/NetworkDrive.h"
#include "platform/drives/NetworkDriveClient.h"
#include "platform/drives/NetworkDriveState.h"
#include "platform/process/Process.h"

#include "fixtures/network/TestNetwork.h"
#include "fixtures/peers/SambaServer.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::NetResource;

// Maps shares of a Samba server to drive letters, reads files through the drive folder and cancels
// the drives, checking the returned Windows error codes on the way. The fixture starts the server,
// puts a known file on it and remembers the drive folder; map wraps the connect call for the
// tests. Most scenarios end in expectNothingLeft, which looks at the folder, the saved state and
// the mount table. TearDown cancels by force whatever a test left mapped, so the next test finds
// the letters free.
constexpr const char* kServer = "10.9.0.1";
constexpr const char* kAccount = "daemon";
// Quotes, a backslash and a blank test the quoting of the client's credentials file.
constexpr const char16_t* kPassword = u"Pw1\"x\\y secret";
constexpr const char* kPasswordText = "Pw1\"x\\y secret";

// A file that cannot be opened gives an empty string, so a comparison with known non-empty
// contents fails for a missing file too.
std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// lstat does not follow links, so a dangling link or a link to a vanished mount still counts as a
// leftover.
bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

struct Mapping {
    uint32_t code = 0;
    std::u16string accessName;
    uint32_t result = 0;
};

Mapping map(const char16_t* localName, const char16_t* remoteName, const char16_t* user = nullptr,
            const char16_t* password = nullptr) {
    NetResource resource;
    resource.scope = 2;
    resource.type = 1;
    resource.displayType = 3;
    resource.usage = 0x13;
    resource.localName = localName;
    resource.remoteName = remoteName;
    char16_t accessName[260] = {};
    uint32_t size = 260;
    Mapping mapping;
    // useNetConnection takes the password before the user, the reverse of map's own parameters.
    // The size passed in is the buffer's room in characters.
    mapping.code = platform::useNetConnection(nullptr, resource, password, user, platform::kConnectRedirect,
                                              accessName, &size, &mapping.result);
    mapping.accessName = accessName;
    return mapping;
}

class NetworkDriveRoot : public testnet::NamespaceTest {
protected:
    void SetUp() override {
        testnet::NamespaceTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked here before a server is started.
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!sambatest::installed() || platform::findProgram("smbnetfs").empty())
            GTEST_SKIP() << "needs Samba's smbd and smbpasswd and the smbnetfs client (./dev installs them)";
        if (platform::networkDriveClientAvailable() != 0)
            GTEST_SKIP() << "FUSE cannot be used here (no /dev/fuse or no fusermount)";
        samba = std::make_unique<sambatest::SambaServer>(kServer, kAccount, kPasswordText);
        // All 256 byte values and then 100000 more bytes make 100256, so altered bytes or a
        // cut-off read would show. The first byte is zero, which the open-file test relies on.
        for (int i = 0; i < 256; ++i)
            fileBytes += static_cast<char>(i);
        fileBytes += std::string(100000, '\xa5');
        std::ofstream(samba->files() + "/report.bin", std::ios::binary) << fileBytes;
        // Set last: after a skip the folder is still empty and TearDown has nothing to cancel.
        folder = platform::networkDriveFolder();
        ASSERT_NE(folder, "");
    }
    void TearDown() override {
        // A drive a failed test left mapped must not outlive it.
        if (!folder.empty()) {
            // The force argument is true so that files a failed test still holds open do not keep
            // the drive.
            for (const platform::NetworkDriveState& drive : platform::NetworkDriveState::all(folder))
                platform::cancelNetConnection(std::u16string(1, drive.letter()).append(u":").c_str(), 0,
                                              true);
        }
    }

    // Nothing of a drive is left in the drive folder: no entry, no state, no mount.
    void expectNothingLeft() {
        for (char letter = 'A'; letter <= 'Z'; ++letter)
            EXPECT_FALSE(exists(folder + "/" + letter + ":")) << letter;
        EXPECT_TRUE(platform::NetworkDriveState::all(folder).empty());
        // A mount can outlast the checks by name, so the process's own mount table is searched for
        // the folder's path.
        EXPECT_EQ(contentOf("/proc/self/mountinfo").find(folder), std::string::npos);
    }

    std::unique_ptr<sambatest::SambaServer> samba;
    std::string fileBytes;
    std::string folder;
};

TEST_F(NetworkDriveRoot, SharedFileIsReadThroughTheDriveAndGoneAfterCancel) {
    const Mapping mapping = map(u"P:", u"\\\\10.9.0.1\\public");
    ASSERT_EQ(mapping.code, 0u);
    EXPECT_EQ(mapping.accessName, u"P:");
    EXPECT_EQ(mapping.result, platform::kConnectLocalDrive);
    EXPECT_EQ(contentOf(folder + "/P:/report.bin"), fileBytes);

    EXPECT_EQ(platform::cancelNetConnection(u"P:", 0, false), 0u);
    EXPECT_FALSE(exists(folder + "/P:/report.bin"));
    expectNothingLeft();
    // A second cancel must report that nothing is connected, not succeed again.
    EXPECT_EQ(platform::cancelNetConnection(u"P:", 0, false), platform::kNetErrorNotConnected);
}

TEST_F(NetworkDriveRoot, FolderBelowTheShareAndCancelOfEveryDriveOfARemoteName) {
    ASSERT_EQ(::mkdir((samba->files() + "/reports").c_str(), 0755), 0);
    std::ofstream(samba->files() + "/reports/q3.txt") << "third quarter";
    // A lower-case letter, another case of the share name and a trailing backslash are all
    // accepted; the drive still appears as R:.
    ASSERT_EQ(map(u"r:", u"\\\\10.9.0.1\\Public\\reports\\").code, 0u);
    ASSERT_EQ(map(u"T:", u"\\\\10.9.0.1\\public\\reports").code, 0u);
    EXPECT_EQ(contentOf(folder + "/R:/q3.txt"), "third quarter");
    EXPECT_EQ(contentOf(folder + "/T:/q3.txt"), "third quarter");

    EXPECT_EQ(platform::cancelNetConnection(u"\\\\10.9.0.1\\public\\other", 0, false),
              platform::kNetErrorNotConnected);
    // Cancelling by remote name ignores case and ends both R: and T:, while the sibling folder
    // above matched neither.
    EXPECT_EQ(platform::cancelNetConnection(u"\\\\10.9.0.1\\PUBLIC\\REPORTS", 0, false), 0u);
    expectNothingLeft();
}

TEST_F(NetworkDriveRoot, LetterInUseGives85AndAFreeLetterIsChosenWithoutOne) {
    ASSERT_EQ(map(u"P:", u"\\\\10.9.0.1\\public").code, 0u);
    EXPECT_EQ(map(u"P:", u"\\\\10.9.0.1\\public").code, platform::kNetErrorAlreadyAssigned);
    // A folder of the user's own under a drive's name holds that letter too.
    ASSERT_EQ(::mkdir((folder + "/Z:").c_str(), 0700), 0);
    EXPECT_EQ(map(u"Z:", u"\\\\10.9.0.1\\public").code, platform::kNetErrorAlreadyAssigned);

    // Without a local name the call picks the letter: Z and P are held, so Y, the last free one,
    // is expected.
    const Mapping chosen = map(nullptr, u"\\\\10.9.0.1\\public");
    ASSERT_EQ(chosen.code, 0u);
    EXPECT_EQ(chosen.accessName, u"Y:");
    EXPECT_EQ(contentOf(folder + "/Y:/report.bin"), fileBytes);

    // The Z: folder was made by the test and is no connection, so cancel must refuse it and leave
    // the folder in place.
    EXPECT_EQ(platform::cancelNetConnection(u"Z:", 0, false), platform::kNetErrorNotConnected);
    EXPECT_TRUE(exists(folder + "/Z:"));
    EXPECT_EQ(platform::cancelNetConnection(u"Y:", 0, false), 0u);
    EXPECT_EQ(platform::cancelNetConnection(u"p:", 0, false), 0u);
    ASSERT_EQ(::rmdir((folder + "/Z:").c_str()), 0);
    expectNothingLeft();
}

TEST_F(NetworkDriveRoot, FailuresGiveTheWindowsErrorsAndLeaveNothing) {
    struct Case {
        const char16_t* remoteName;
        const char16_t* user;
        const char16_t* password;
        uint32_t code;
    };
    // A wrong password, a missing share, a missing folder below a good share and a silent server
    // each need their own error. The account is tried with and without its domain.
    const Case cases[] = {
        {u"\\\\10.9.0.1\\private", u"daemon", u"wrong password", platform::kNetErrorLogonFailure},
        {u"\\\\10.9.0.1\\private", u"WORKGROUP\\daemon", u"wrong password", platform::kNetErrorLogonFailure},
        {u"\\\\10.9.0.1\\missing", nullptr, nullptr, platform::kNetErrorBadNetName},
        {u"\\\\10.9.0.1\\public\\missing", nullptr, nullptr, platform::kNetErrorBadNetName},
        // On the test network, but nobody answers there.
        {u"\\\\10.9.0.2\\public", nullptr, nullptr, platform::kNetErrorBadNetPath},
    };
    for (const Case& c : cases) {
        const Mapping mapping = map(u"P:", c.remoteName, c.user, c.password);
        // char16_t text does not print on a narrow stream, so a failure shows the name's length:
        // 25 for the missing folder, 17 for the silent server and 18 for the other three.
        EXPECT_EQ(mapping.code, c.code) << std::u16string(c.remoteName).size();
        // Checked after each case, so a leftover is reported with its cause and P: is free for the
        // next one.
        expectNothingLeft();
    }
}

// Arguments in cmdline are separated by zero bytes, so the text is found when it lies within one
// argument. A process that has ended meanwhile reads as empty and is passed over.
std::vector<std::string> commandLinesHolding(const std::string& text) {
    std::vector<std::string> found;
    for (const int pid : platform::runningProcessIds()) {
        const std::string commandLine = contentOf("/proc/" + std::to_string(pid) + "/cmdline");
        if (commandLine.find(text) != std::string::npos)
            found.push_back(std::to_string(pid) + ": " + commandLine);
    }
    return found;
}

TEST_F(NetworkDriveRoot, CredentialsStayInAPrivateFileThatCancelRemoves) {
    const Mapping mapping = map(u"S:", u"\\\\10.9.0.1\\private", u"WORKGROUP\\daemon", kPassword);
    ASSERT_EQ(mapping.code, 0u) << samba->log();
    EXPECT_EQ(contentOf(folder + "/S:/report.bin"), fileBytes);

    const platform::NetworkDriveState drive(folder, 'S');
    struct stat info {};
    ASSERT_EQ(::lstat(drive.credentialsPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask 07777 takes in the setuid, setgid and sticky bits, so these must be clear too.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u);
    // The password is escaped in the file, so just its last word, which needs no escaping, is
    // looked for. Finding it here shows that the next search, for the same word in command lines,
    // looks for the right text.
    EXPECT_NE(contentOf(drive.credentialsPath()).find("secret"), std::string::npos);
    EXPECT_EQ(commandLinesHolding("secret"), std::vector<std::string>());

    EXPECT_EQ(platform::cancelNetConnection(u"S:", 0, false), 0u);
    EXPECT_FALSE(exists(drive.credentialsPath()));
    expectNothingLeft();
}

TEST_F(NetworkDriveRoot, OpenFilesKeepTheDriveUnlessForced) {
    ASSERT_EQ(map(u"P:", u"\\\\10.9.0.1\\public").code, 0u);
    const int open = ::open((folder + "/P:/report.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(open, 0);
    EXPECT_EQ(platform::cancelNetConnection(u"P:", 0, false), platform::kNetErrorOpenFiles);
    EXPECT_TRUE(exists(folder + "/P:/report.bin"));

    // Force removes the drive's name although the file is open; the descriptor from before must
    // stay readable.
    EXPECT_EQ(platform::cancelNetConnection(u"P:", 0, true), 0u);
    EXPECT_FALSE(exists(folder + "/P:"));
    // Starts as 1 so that a read that stores nothing cannot pass for the file's first byte, which
    // is 0.
    char first = 1;
    EXPECT_EQ(::read(open, &first, 1), 1);
    EXPECT_EQ(first, '\0');
    ::close(open);
    expectNothingLeft();
}

} // namespace
