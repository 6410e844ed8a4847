// test-label: unit
// The download session's server text and the names a download may be moved to.
#include "sysint/http/DownloadHelper.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Opens a download session for each server text in a table, then checks which names a download may
// be renamed to and how its file name is copied out. DownloadHelper answers 0 or -1 and fills a
// null pointer only on success; DownloadHelperFree takes that pointer's address so it can set it
// back to null.
struct ServerCase {
    const char* server;
    int result;
    const char* host;
    uint16_t port;
};

class DownloadHelperServerTest : public testing::TestWithParam<ServerCase> {};

TEST_P(DownloadHelperServerTest, ReadsTheServerText) {
    DownloadContext* context = nullptr;
    ASSERT_EQ(DownloadHelper(&context, GetParam().server, 0), GetParam().result);
    // A refused text leaves nothing to free, and the host and port of such a row are never
    // compared.
    if (GetParam().result != 0) {
        EXPECT_EQ(context, nullptr);
        return;
    }
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->host, GetParam().host);
    EXPECT_EQ(context->port, GetParam().port);
    EXPECT_EQ(context->userAgent, "Ambrel");
    EXPECT_TRUE(context->tempFile.empty());
    DownloadHelperFree(&context);
    EXPECT_EQ(context, nullptr);
}

// The cases hold only c_str() pointers, so both strings must outlive them unchanged. A name of 127
// characters is taken whole, one of 128 is refused.
const std::string kLongServer(128, 'a');
const std::string kLongestServer(127, 'a');

INSTANTIATE_TEST_SUITE_P(Servers, DownloadHelperServerTest,
                         testing::Values(ServerCase{"https://ap.example.com:4443", 0, "ap.example.com", 4443},
                                         ServerCase{"ap.example.com", 0, "ap.example.com", 443},
                                         ServerCase{"HTTPS://ap.example.com", 0, "ap.example.com", 443},
                                         ServerCase{"ap.example.com:8443", 0, "ap.example.com", 8443},
                                         ServerCase{"http://ap.example.com", -1, "", 0},
                                         ServerCase{"", -1, "", 0}, ServerCase{nullptr, -1, "", 0},
                                         ServerCase{kLongServer.c_str(), -1, "", 0},
                                         ServerCase{kLongestServer.c_str(), 0, kLongestServer.c_str(), 443}));

TEST(DownloadHelperTest, MovesOnlyToAPlainNameOfThePrivateFolder) {
    DownloadContext* context = nullptr;
    ASSERT_EQ(DownloadHelper(&context, "ap.example.com", 0), 0);
    // Filled beforehand to show that a refused name writes nothing to the buffer.
    char out[64] = "untouched";
    for (const char* name : {"", ".", "..", "../Ambrel.exe", "sub/Ambrel.exe", "/tmp/Ambrel.exe"})
        EXPECT_EQ(DownloadRenameFile(context, name, out, sizeof out), 0) << name;
    EXPECT_EQ(DownloadRenameFile(context, nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "untouched");
    DownloadHelperFree(&context);
}

TEST(DownloadHelperTest, GivesTheFileNameWithinTheBuffer) {
    DownloadContext* context = nullptr;
    ASSERT_EQ(DownloadHelper(&context, "ap.example.com", 0), 0);
    context->tempFile = "/private/AmbrelABCDEF";
    // Eight bytes hold seven characters and the terminating null, so the path is cut to "/privat".
    // The result is still 1, so it doesn't tell a caller about the cut.
    char small[8];
    EXPECT_EQ(DownloadGetFileName(context, small, sizeof small), 1);
    EXPECT_STREQ(small, "/privat");
    char large[64];
    EXPECT_EQ(DownloadGetFileName(context, large, sizeof large), 1);
    EXPECT_STREQ(large, "/private/AmbrelABCDEF");
    DownloadHelperFree(&context);
}

} // namespace
