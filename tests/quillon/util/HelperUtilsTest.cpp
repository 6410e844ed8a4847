// test-label: unit
#include "quillon/util/HelperUtils.h"
#include "quillon/util/QuillonSettings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string hex(const uint8_t* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t index = 0; index < size; ++index) {
        // The high half comes first, so 0xd4 gives 13 and then 4, which is "d4".
        text += digits[bytes[index] >> 4];
        text += digits[bytes[index] & 15];
    }
    return text;
}

// Needs AMBREL_ROOT to be set, since building a string from a null getenv result is undefined. A
// second call with the same name replaces the content and sets the mode again.
std::string writeFile(const std::string& name, const std::string& content, mode_t mode) {
    const std::string path = std::string(std::getenv("AMBREL_ROOT")) + "/" + name;
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // disk before the mode changes and a caller reads the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    // Set explicitly because the mode of a newly created file is cut by the umask, which could
    // quietly turn 0666 into 0644.
    chmod(path.c_str(), mode);
    return path;
}

struct VersionCase {
    HelperFileVersion version;
    uint32_t word;
};

TEST(HelperUtils, VersionWordSpillsPartsAbove255) {
    // 300 is 0x12C. Moved up by the eight bits of the last part it becomes 0x12C00, so its 1 is
    // added to the second part's byte, giving 0x01012C00; masking to a byte would give 0x01002C00.
    const std::vector<VersionCase> cases = {
        {{1, 0, 0, 0}, 0x01000000},
        {{1, 2, 3, 4}, 0x01020304},
        {{1, 0, 300, 0}, 0x01012C00},
    };
    for (const VersionCase& item : cases)
        EXPECT_EQ(helper_util_version_word_of(item.version), item.word);
    uint32_t own = 0;
    ASSERT_EQ(helper_util_version_word(&own), 0);
    EXPECT_EQ(own, 0x01000000u);
    char text[128];
    ASSERT_NE(helper_util_version_text(text), nullptr);
    EXPECT_STREQ(text, "1.0.0.0");
}

TEST(HelperUtils, ChecksumOfMissingAndEmptyFiles) {
    uint8_t md5[16];
    EXPECT_FALSE(helper_util_check("/nonexistent/quillon-file", md5));
    // An empty file is a success with a checksum of its own, unlike a missing one.
    ASSERT_TRUE(helper_util_check(writeFile("empty", "", 0600).c_str(), md5));
    EXPECT_EQ(hex(md5, 16), "d41d8cd98f00b204e9800998ecf8427e");
    ASSERT_TRUE(helper_util_check(writeFile("abc", "abc", 0600).c_str(), md5));
    EXPECT_EQ(hex(md5, 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(HelperUtils, TrimRemovesRunsAtBothEnds) {
    EXPECT_EQ(helper_util_trim("\"\"", '"'), "");
    EXPECT_EQ(helper_util_trim("   ", ' '), "");
    EXPECT_EQ(helper_util_trim("\"C:\\log.txt\"", '"'), "C:\\log.txt");
    // Only the ends are trimmed: the double space inside stays.
    EXPECT_EQ(helper_util_trim("  get  counters ", ' '), "get  counters");
}

TEST(HelperUtils, ParentFileIsOurParentsExecutable) {
    char path[HELPER_PATH_SIZE];
    ASSERT_TRUE(helper_util_parent_file(path));
    EXPECT_NE(path[0], '\0');
}

class SecretTest : public ::testing::Test {
protected:
    // The settings are shared by the whole process, so a secretFile set here would otherwise reach
    // later tests.
    void TearDown() override { quillon_settings_reset(); }
    // The answer the client makes for nonce 00..13 and the secret "ABCDEFGHIJKLMNOPQRST".
    static const std::vector<uint8_t>& knownAnswer() {
        static const std::vector<uint8_t> answer = {0x38, 0xa7, 0x9a, 0x8f, 0xa5, 0x43, 0xff,
                                                    0xda, 0x6a, 0x91, 0xde, 0xe7, 0x61, 0x8f,
                                                    0x1a, 0xb0, 0xad, 0xf8, 0x26, 0x87};
        return answer;
    }
    static std::vector<uint8_t> nonce() {
        std::vector<uint8_t> bytes(20);
        for (uint8_t index = 0; index < 20; ++index)
            bytes[index] = index;
        return bytes;
    }
};

TEST_F(SecretTest, AnswerMatchesOnlyWithTheFilesSecretAndNeverWithoutAFile) {
    // The answer is correct for the secret written below, so -1 here can only come from the
    // missing file.
    quillon_settings().secretFile = std::string(std::getenv("AMBREL_ROOT")) + "/no-such-secret";
    EXPECT_EQ(helper_util_check_secret(nonce().data(), knownAnswer().data()), -1);
    quillon_settings().secretFile = writeFile("secret", "ABCDEFGHIJKLMNOPQRST\n", 0600);
    EXPECT_EQ(helper_util_check_secret(nonce().data(), knownAnswer().data()), 0);
    std::vector<uint8_t> wrong = knownAnswer();
    // Flips the lowest bit of the last byte, 0x87 to 0x86, so a comparison that stops short of all
    // 20 bytes is caught.
    wrong[19] ^= 1;
    EXPECT_EQ(helper_util_check_secret(nonce().data(), wrong.data()), -1);
}

TEST_F(SecretTest, SecretIsTakenFromItsFile) {
    // The file is well formed but holds another secret, so the known answer must now fail.
    quillon_settings().secretFile = writeFile("secret", "QWERTYUIOPASDFGHJKLZ\n", 0600);
    EXPECT_EQ(helper_util_check_secret(nonce().data(), knownAnswer().data()), -1);
    uint8_t secret[HELPER_SECRET_SIZE];
    ASSERT_TRUE(helper_util_load_secret(secret));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(secret), 20), "QWERTYUIOPASDFGHJKLZ");
}

struct RefusedFile {
    const char* name;
    const char* content;
    mode_t mode;
};

TEST_F(SecretTest, FilesOthersMayWriteOrThatHoldNoSecretAreRefused) {
    // The first two cases hold a valid secret, so only the write bit for group or others can
    // refuse them. The last three have mode 0600, so only their content can.
    const std::vector<RefusedFile> cases = {
        {"world-writable", "QWERTYUIOPASDFGHJKLZ", 0666},
        {"group-writable", "QWERTYUIOPASDFGHJKLZ", 0620},
        {"too short", "QWERTY\n", 0600},
        {"not letters", "QWERTYUIOPASDFGHJK1Z", 0600},
        {"trailing text", "QWERTYUIOPASDFGHJKLZ extra", 0600},
    };
    for (const RefusedFile& item : cases) {
        SCOPED_TRACE(item.name);
        quillon_settings().secretFile = writeFile("refused", item.content, item.mode);
        uint8_t secret[HELPER_SECRET_SIZE];
        EXPECT_FALSE(helper_util_load_secret(secret));
        EXPECT_EQ(helper_util_check_secret(nonce().data(), knownAnswer().data()), -1);
    }
}

} // namespace
