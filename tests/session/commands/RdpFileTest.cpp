// test-label: unit
// The remote-desktop connection file: its lines, its place and mode, the command rewrite and the
// deletion.
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "platform/files/Paths.h"
#include "session/commands/ProtectPassword.h"
#include "session/config/ConfigCache.h"
#include "session/config/RdpSSOInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Writes the remote-desktop connection file through ConfigCache and examines it on disk: contents,
// permissions, replacement and deletion. The file has one fixed name in the private temporary
// folder, so several ConfigCache objects share it. Each object keeps the text it wrote in
// rdpFileText; a successful write has to come before a command is rewritten to point at the file.
// Links and folder permissions are arranged on the real file system below a scoped root.
class RdpFile : public testing::Test {
protected:
    std::string path() { return platform::Paths::privateTempFolder() + "/thssl.rdp"; }

    static std::string read(const std::string& file) {
        // Binary mode hands over CR LF unchanged, which the check of the line ends depends on.
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // The file's lines without their CR LF; a line without CR LF fails the test.
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        size_t at = 0;
        while (at < text.size()) {
            const size_t end = text.find("\r\n", at);
            EXPECT_NE(end, std::string::npos) << "a line without CR LF: " << text.substr(at);
            // EXPECT does not leave the function, so the loop has to end here. Otherwise end + 2
            // would wrap around to 1 and the loop would start over near the beginning of the text.
            if (end == std::string::npos)
                break;
            out.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        return out;
    }

    static RdpSSOInfo sample() {
        RdpSSOInfo rdp;
        rdp.username = "alice";
        rdp.password = "s3cret";
        rdp.domain = "CORP";
        rdp.host = "10.0.0.5";
        rdp.port = 3390;
        return rdp;
    }

    // Declared before config, so the root is in place when the configuration is built and is
    // removed after it is gone.
    ScopedAmbrelRoot root;
    ConfigCache config;
};

TEST_F(RdpFile, ThirtySevenLinesEachEndingInCrLfWithThePlaceholdersFilled) {
    ASSERT_TRUE(config.writeRdpFile(sample()));
    const std::string text = read(path());
    // The text kept in memory must equal the file byte for byte.
    EXPECT_EQ(text, config.rdpFileText);
    const std::vector<std::string> got = lines(text);
    // Has to be an ASSERT: the code below reads got up to index 36. The list covers the first 36
    // lines, and the password line, whose value can vary, is checked on its own.
    ASSERT_EQ(got.size(), 37u);
    const std::vector<std::string> expected = {
        "screen mode id:i:2",
        "desktopwidth:i:1440",
        "desktopheight:i:900",
        "session bpp:i:32",
        "winposstr:s:0,3,0,0,800,600",
        "compression:i:1",
        "keyboardhook:i:2",
        "displayconnectionbar:i:1",
        "username:s:CORP\\alice",
        "disable wallpaper:i:1",
        "disable full window drag:i:1",
        "allow desktop composition:i:0",
        "allow font smoothing:i:0",
        "disable menu anims:i:1",
        "disable themes:i:0",
        "disable cursor setting:i:0",
        "bitmapcachepersistenable:i:1",
        "full address:s:10.0.0.5:3390",
        "audiomode:i:0",
        "redirectprinters:i:1",
        "redirectcomports:i:0",
        "redirectsmartcards:i:1",
        "redirectclipboard:i:1",
        "redirectposdevices:i:0",
        "autoreconnection enabled:i:1",
        "authentication level:i:0",
        "prompt for credentials:i:0",
        "negotiate security layer:i:1",
        "remoteapplicationmode:i:0",
        "alternate shell:s:",
        "shell working directory:s:",
        "gatewayhostname:s:",
        "gatewayusagemethod:i:4",
        "gatewaycredentialssource:i:4",
        "gatewayprofileusagemethod:i:0",
        "promptcredentialonce:i:1",
    };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(got[i], expected[i]) << "line " << i + 1;
    // The protected password: lower-case hexadecimal of even length, or empty where the system
    // cannot protect it. The clear password is never written.
    const std::string prefix = "password 51:b:";
    ASSERT_EQ(got[36].substr(0, prefix.size()), prefix);
    const std::string hex = got[36].substr(prefix.size());
    EXPECT_EQ(hex.size() % 2, 0u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
}

TEST_F(RdpFile, PasswordIsEmptyWithoutAProtectionService) {
    uint8_t sealed[kProtectedPasswordCapacity];
    // Starts at a value other than 0, so the check below proves that a failure sets the length.
    size_t length = 99;
    EXPECT_FALSE(protectPassword(u"s3cret", 7, sealed, &length));
    EXPECT_EQ(length, 0u);
    ASSERT_TRUE(config.writeRdpFile(sample()));
    // The password line is the last one. The file is still written when the password cannot be
    // protected; the value is just left empty.
    EXPECT_EQ(lines(read(path())).back(), "password 51:b:");
}

TEST_F(RdpFile, WithoutAHostThePlaceholderStays) {
    RdpSSOInfo rdp = sample();
    rdp.host.clear();
    ASSERT_TRUE(config.writeRdpFile(rdp));
    // Index 17 is the address line. Without a host the port is left out as well: the line ends
    // with the placeholder and not with ":3390".
    EXPECT_EQ(lines(read(path()))[17], "full address:s:[$RDP_SSO_HOST]");
}

TEST_F(RdpFile, OwnerOnlyInAPrivateFolder) {
    ASSERT_TRUE(config.writeRdpFile(sample()));
    struct stat info {};
    // lstat looks at the path itself, so a symbolic link there would fail the next check instead
    // of being followed to a regular file.
    ASSERT_EQ(lstat(path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask 07777 takes in the set-user, set-group and sticky bits too, so the mode must be
    // exactly 0600.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(stat(platform::Paths::privateTempFolder().c_str(), &info), 0);
    // Group and others must have no rights on the folder; the owner's bits are left open.
    EXPECT_EQ(info.st_mode & 077, 0u);
}

TEST_F(RdpFile, EachWriteReplacesTheFile) {
    ASSERT_TRUE(config.writeRdpFile(sample()));
    RdpSSOInfo other = sample();
    other.username = "bob";
    ConfigCache second;
    ASSERT_TRUE(second.writeRdpFile(other));
    EXPECT_EQ(lines(read(path()))[8], "username:s:CORP\\bob");
}

TEST_F(RdpFile, SymbolicLinkAtThePathIsNotFollowed) {
    const std::string target = root.path() + "/target";
    // A writer that followed the link would overwrite the target in the first round and create it
    // in the second, so both kinds of link are tried.
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling);
        fs::remove(target);
        if (!dangling)
            std::ofstream(target) << "keep";
        // The previous round leaves a regular file here, and create_symlink fails when the name is
        // taken.
        fs::remove(path());
        fs::create_symlink(target, path());
        ASSERT_TRUE(config.writeRdpFile(sample()));
        EXPECT_FALSE(fs::is_symlink(path()));
        EXPECT_EQ(read(path()), config.rdpFileText);
        if (dangling)
            EXPECT_FALSE(fs::exists(target));
        else
            EXPECT_EQ(read(target), "keep");
    }
}

TEST_F(RdpFile, DeleteRemovesTheFileAndOnlyTheLink) {
    config.deleteRdpFile(); // none there: nothing happens
    ASSERT_TRUE(config.writeRdpFile(sample()));
    config.deleteRdpFile();
    EXPECT_FALSE(fs::exists(path()));
    ASSERT_TRUE(config.writeRdpFile(sample()));
    const std::string target = root.path() + "/target";
    std::ofstream(target) << "keep";
    // Puts a link where the written file was. Deleting must then remove the link and leave its
    // target as it is.
    fs::remove(path());
    fs::create_symlink(target, path());
    config.deleteRdpFile();
    EXPECT_FALSE(fs::is_symlink(path()));
    EXPECT_EQ(read(target), "keep");
}

// The file is shared by every configuration: unloading one leaves the file another one wrote.
TEST_F(RdpFile, DeleteLeavesAFileThatAnotherConfigurationWrote) {
    ConfigCache second;
    ConfigCache never;
    RdpSSOInfo other = sample();
    other.username = "bob";
    ASSERT_TRUE(config.writeRdpFile(sample()));
    ASSERT_TRUE(second.writeRdpFile(other));
    config.deleteRdpFile();
    // This configuration has never written a file, so its deletion must not touch the one that
    // second wrote.
    never.deleteRdpFile();
    ASSERT_TRUE(fs::exists(path()));
    EXPECT_EQ(read(path()), second.rdpFileText);
    second.deleteRdpFile();
    EXPECT_FALSE(fs::exists(path()));
    // Written again by the first, after the second: now it is the first's.
    ASSERT_TRUE(second.writeRdpFile(other));
    ASSERT_TRUE(config.writeRdpFile(sample()));
    // The second configuration did write a file, but the first has replaced it since, so this call
    // has to leave it alone.
    second.deleteRdpFile();
    EXPECT_EQ(read(path()), config.rdpFileText);
    config.deleteRdpFile();
    EXPECT_FALSE(fs::exists(path()));
}

// A private temporary folder that another user could reach (or made first) is not used, and the
// caller learns so: no command may be pointed at a file that was not written.
TEST_F(RdpFile, AFolderThatCannotBeUsedIsAFailure) {
    // The folder's name is spelled out so that it can be created with open permissions before the
    // write looks for it.
    const std::string folder = root.path() + "/temp-" + std::to_string(geteuid());
    fs::create_directory(folder);
    // Set separately because the process's umask may reduce the rights given by create_directory.
    fs::permissions(folder, fs::perms::all);
    EXPECT_FALSE(config.writeRdpFile(sample()));
    EXPECT_EQ(config.rdpFileText, "");
    EXPECT_FALSE(fs::exists(folder + "/thssl.rdp"));
    std::string command = "mstsc /v:server";
    // The failed write leaves rdpFileText empty, and so the command keeps its own server argument.
    config.rewriteMstscCommand(command);
    EXPECT_EQ(command, "mstsc /v:server");
}

TEST_F(RdpFile, CommandIsRewrittenOnlyWhenAFileTextExists) {
    // A match replaces the whole command, so a path before the program and the arguments behind it
    // disappear. "MSTSC" in upper case is not recognised. %TEMP% stays as a reference in the text
    // and is resolved when the command is executed.
    struct Case {
        const char* command;
        bool written;
        const char* expected;
    } cases[] = {
        {"mstsc /v:server", true, "mstsc \"%TEMP%/thssl.rdp\""},
        {"c:\\windows\\mstsc.exe /f", true, "mstsc \"%TEMP%/thssl.rdp\""},
        {"MSTSC /v:server", true, "MSTSC /v:server"},
        {"notepad", true, "notepad"},
        {"mstsc /v:server", false, "mstsc /v:server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // A new configuration for each case. In the last one the file from earlier rounds is still
        // on disk, yet the command stays: what counts is whether this object wrote a file, not
        // whether one exists.
        ConfigCache fresh;
        if (c.written) {
            ASSERT_TRUE(fresh.writeRdpFile(sample()));
        }
        std::string command = c.command;
        fresh.rewriteMstscCommand(command);
        EXPECT_EQ(command, c.expected);
    }
}

} // namespace
