// test-label: unit
// What the network drives refuse before any client runs, and the files they keep.
#include "platform/drives/NetworkDrive.h"
#include "platform/drives/NetworkDriveCredentials.h"
#include "platform/drives/NetworkDriveName.h"
#include "platform/drives/NetworkDriveState.h"

#include "fixtures/process/ScopedAmbrelRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

using platform::NetResource;
using platform::NetworkShareName;

// Checks the parts of the network drives that need no server: parsing remote names and drive
// letters, refusing bad requests, and the private folder and credentials file. The request tests
// go through use, which fills a NetResource from a Request and returns the error code. Tests that
// touch the disk or the drive folder first create a ScopedAmbrelRoot, and those that change
// environment variables put them back or unset them themselves.
std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(NetworkShareName, RemoteNamesAreTakenApart) {
    struct Case {
        const char16_t* remoteName;
        const char* pathInNetwork; // null: refused
    };
    // Accepted names start with two backslashes and have a server and a share; one trailing
    // backslash is dropped and the rest becomes UTF-8 with slashes. Empty parts, "." and "..", a
    // slash inside a part, control characters and a lone surrogate are refused, since each part
    // ends up in a path.
    const Case cases[] = {
        {u"\\\\files\\public", "files/public"},
        {u"\\\\10.9.0.1\\public\\", "10.9.0.1/public"},
        {u"\\\\files\\public\\a\\b c", "files/public/a/b c"},
        {u"\\\\files\\\u00e9t\u00e9", "files/\xc3\xa9t\xc3\xa9"},
        {u"\\\\files", nullptr},
        {u"\\\\files\\", nullptr},
        {u"\\\\\\public", nullptr},
        {u"\\files\\public", nullptr},
        {u"//files/public", nullptr},
        {u"\\\\files\\public\\..\\other", nullptr},
        {u"\\\\files\\.", nullptr},
        {u"\\\\files\\public\\\\a", nullptr},
        {u"\\\\files\\pub/lic", nullptr},
        {u"\\\\files\\pub\nlic", nullptr},
        {u"\\\\files\\pub\xd800", nullptr},
        {u"", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<NetworkShareName> name = NetworkShareName::parse(c.remoteName);
        SCOPED_TRACE(c.pathInNetwork != nullptr ? c.pathInNetwork : "refused");
        ASSERT_EQ(name.has_value(), c.pathInNetwork != nullptr);
        if (name) {
            EXPECT_EQ(name->pathInNetwork(), c.pathInNetwork);
        }
    }
}

TEST(NetworkShareName, DriveLettersInEitherCase) {
    EXPECT_EQ(platform::driveLetterOf(u"p:"), 'P');
    EXPECT_EQ(platform::driveLetterOf(u"Z:"), 'Z');
    // Exactly one letter from A to Z and a colon count; a letter outside ASCII, such as U+00C4,
    // does not.
    for (const char16_t* refused : {u"P", u"P:\\", u"PP:", u"1:", u":", u"", u"\u00c4:"})
        EXPECT_EQ(platform::driveLetterOf(refused), std::nullopt);
}

// The defaults are a well-formed request, so a refusal in a test comes from the fields that the
// test has changed.
struct Request {
    const char16_t* localName = u"P:";
    const char16_t* remoteName = u"\\\\files\\public";
    const char16_t* user = nullptr;
    const char16_t* password = nullptr;
    uint32_t flags = platform::kConnectRedirect;
    uint32_t accessNameSize = 260;
};

// accessNameSize in the request is the room the call is told about; the real buffer has 260
// characters, so a request must not claim more. The optional pointer receives the size as the call
// left it.
uint32_t use(const Request& request, uint32_t* accessNameSize = nullptr) {
    NetResource resource;
    resource.type = 1;
    resource.localName = request.localName;
    resource.remoteName = request.remoteName;
    char16_t accessName[260] = {};
    uint32_t size = request.accessNameSize;
    uint32_t result = 0;
    const uint32_t code = platform::useNetConnection(nullptr, resource, request.password, request.user,
                                                     request.flags, accessName, &size, &result);
    if (accessNameSize != nullptr)
        *accessNameSize = size;
    return code;
}

TEST(NetworkDrive, RequestsRefusedBeforeAnyClientRuns) {
    ScopedAmbrelRoot root;
    struct Case {
        const char* what;
        Request request;
        uint32_t code;
    };
    Request noRemote, badRemote, badLocal, deviceless, smallBuffer, controlPassword, controlUser;
    noRemote.remoteName = nullptr;
    badRemote.remoteName = u"files\\public";
    badLocal.localName = u"PP";
    deviceless.localName = nullptr;
    // The flag has to go as well: with kConnectRedirect and no local name the call would choose a
    // free letter.
    deviceless.flags = 0;
    smallBuffer.accessNameSize = 2;
    controlPassword.password = u"line\nbreak";
    controlUser.user = u"us\ter";
    const Case cases[] = {
        {"no remote name", noRemote, platform::kNetErrorInvalidParameter},
        {"malformed remote name", badRemote, platform::kNetErrorBadNetName},
        {"not a drive letter", badLocal, platform::kNetErrorBadDevice},
        {"no drive and no redirection", deviceless, platform::kNetErrorNotSupported},
        {"access name buffer too small", smallBuffer, platform::kNetErrorMoreData},
        {"control character in the password", controlPassword, platform::kNetErrorInvalidParameter},
        {"control character in the user", controlUser, platform::kNetErrorInvalidParameter},
    };
    for (const Case& c : cases)
        EXPECT_EQ(use(c.request), c.code) << c.what;
    uint32_t size = 0;
    use(smallBuffer, &size);
    // "P:" and its terminating zero take 3 characters, so a room of 2 is too small and the needed
    // size comes back.
    EXPECT_EQ(size, 3u);
    // A refused request must not leave the state of a half-made drive behind.
    EXPECT_TRUE(platform::NetworkDriveState::all(platform::networkDriveFolder()).empty());
}

TEST(NetworkDrive, WithoutTheClientNothingIsSupported) {
    ScopedAmbrelRoot root;
    // Copied into a string because the pointer from getenv may no longer be valid after setenv.
    const std::string path = std::getenv("PATH");
    // The test root holds no client program, so a search along this PATH finds none. The old value
    // is put back before the check.
    setenv("PATH", root.path().c_str(), 1);
    const uint32_t code = use(Request{});
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(code, platform::kNetErrorNotSupported);
}

TEST(NetworkDrive, CancellingWhatIsNotConnectedGives2250) {
    ScopedAmbrelRoot root;
    // Malformed names get the same error 2250 as well-formed ones that are not connected; cancel
    // does not report them as bad input.
    for (const char16_t* name : {u"P:", u"\\\\files\\public", u"", u"nonsense"})
        EXPECT_EQ(platform::cancelNetConnection(name, 0, false), platform::kNetErrorNotConnected);
    EXPECT_EQ(platform::cancelNetConnection(nullptr, 0, true), platform::kNetErrorNotConnected);
}

TEST(NetworkDrive, DriveFolderIsPrivateAndCanBeChosen) {
    ScopedAmbrelRoot root;
    const std::string folder = platform::networkDriveFolder();
    ASSERT_NE(folder, "");
    EXPECT_EQ(folder.rfind(root.path(), 0), 0u);
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const std::string chosen = root.path() + "/My Drives";
    // The chosen folder does not exist yet; the call below has to create it, or the chmod after it
    // would fail.
    setenv("AMBREL_DRIVE_FOLDER", chosen.c_str(), 1);
    EXPECT_EQ(platform::networkDriveFolder(), chosen);
    // One that others can enter is not used.
    ASSERT_EQ(::chmod(chosen.c_str(), 0755), 0);
    // An empty string is how networkDriveFolder says that there is no usable folder.
    EXPECT_EQ(platform::networkDriveFolder(), "");
    unsetenv("AMBREL_DRIVE_FOLDER");
}

TEST(NetworkDriveCredentials, QuotedAsTheClientReadsThem) {
    EXPECT_EQ(platform::quotedClientText("plain"), "\"plain\"");
    // The quote and the backslash each get a backslash in front, and the blank stays as it is:
    // a"b\c d becomes "a\"b\\c d" with the outer quotes.
    EXPECT_EQ(platform::quotedClientText("a\"b\\c d"), "\"a\\\"b\\\\c d\"");
    EXPECT_EQ(platform::quotedClientText(""), "\"\"");
}

TEST(NetworkDriveCredentials, FileIsPrivateNewAndWipedAway) {
    ScopedAmbrelRoot root;
    const std::string path = root.path() + "/smbnetfs.auth";
    const NetworkShareName share = *NetworkShareName::parse(u"\\\\files\\public\\sub");
    ASSERT_TRUE(platform::writeCredentialsFile(path, share, "CORP\\ann", "p\"w"));
    // The entry names server and share only, so the folder "sub" is dropped. The backslash between
    // domain and user becomes a slash, and the quote in the password is escaped.
    EXPECT_EQ(contentOf(path), "auth \"files/public\" \"CORP/ann\" \"p\\\"w\"\n");
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // An existing file is never written through.
    EXPECT_FALSE(platform::writeCredentialsFile(path, share, "other", "other"));
    // The refused second write must not have emptied or changed the first contents.
    EXPECT_EQ(contentOf(path), "auth \"files/public\" \"CORP/ann\" \"p\\\"w\"\n");

    platform::wipeCredentialsFile(path);
    EXPECT_NE(::lstat(path.c_str(), &info), 0);
}

} // namespace
