/*
 * Checks the MD5 functions against the output of the md5sum tool and against fixed digests of two
 * short inputs. Each test writes its own files under the fixture's root folder and passes their
 * paths to the hex, raw and Base64 forms. The last test covers the two ways of reporting failure:
 * with the flag false the caller gets false or an empty string, with true an Ezo carrying a code.
 */
#include "base/system/FileDigest.h"
#include "base/ezo/Ezo.h"

#include "fixtures/process/ScopedAmbrelRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

// The digest as the system's own md5sum tool prints it.
std::string md5sumOf(const std::string& path) {
    // The single quotes keep a path with spaces together as one shell word.
    const std::string command = "md5sum '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "popen failed";
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    // The line starts with the 32 hex digits, followed by the file name, which is cut off. Both
    // failure texts are shorter than 32 characters, so the caller's size check catches them.
    return read ? std::string(line).substr(0, 32) : "no output";
}

class FileDigestTest : public testing::Test {
protected:
    std::string write(const std::string& name, const std::string& content) {
        const std::string path = root.path() + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    ScopedAmbrelRoot root;
};

TEST_F(FileDigestTest, HexDigestMatchesMd5sum) {
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 generator(1234);
    // 200003 is 195 * 1024 + 323, so the data neither fits one small buffer nor ends on a
    // 1024-byte boundary.
    std::string random(200003, '\0');
    for (auto& c : random)
        c = static_cast<char>(generator());
    const struct {
        const char* name;
        std::string content;
    } files[] = {
        {"empty", ""},
        {"abc", "abc"},
        {"block", std::string(1024, 'k')},
        {"block-and-one", std::string(1025, 'k')},
        {"random", random},
    };
    for (const auto& f : files) {
        const std::string path = write(f.name, f.content);
        const std::string expected = md5sumOf(path);
        ASSERT_EQ(expected.size(), 32u) << expected;
        EXPECT_EQ(computeFileMd5Hex(path.c_str(), false), expected) << f.name;
        // The old text must be replaced, not appended to, and the returned reference must be the
        // caller's own string.
        std::string out = "stale";
        EXPECT_EQ(&computeFileMd5Hex(out, path.c_str(), true), &out);
        EXPECT_EQ(out, expected) << f.name;
    }
}

TEST_F(FileDigestTest, RawAndBase64FormsOfTheSameDigest) {
    const std::string empty = write("empty", "");
    const std::string abc = write("abc", "abc");
    std::uint8_t digest[16] = {};
    ASSERT_TRUE(computeFileMd5(abc.c_str(), digest, false));
    const std::uint8_t expected[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                       0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    EXPECT_EQ(std::memcmp(digest, expected, 16), 0);
    // Sixteen bytes are five groups of three and one byte over, hence 24 characters ending in
    // "==". The first group, 90 01 50, becomes "kAFQ".
    EXPECT_EQ(computeFileMd5Base64(abc.c_str(), false), "kAFQmDzST7DWlj99KOF/cg==");
    EXPECT_EQ(computeFileMd5Base64(empty.c_str(), true), "1B2M2Y8AsgTpgAmY7PhCfg==");
}

TEST_F(FileDigestTest, UnreadableFileFailsOrThrowsWhenAsked) {
    const std::string missing = root.path() + "/missing";
    const std::string folder = root.path();
    // A folder exists but has no content to read, so it must fail in the same way as a missing
    // file.
    for (const std::string& path : {missing, folder}) {
        std::uint8_t digest[16] = {7};
        EXPECT_FALSE(computeFileMd5(path.c_str(), digest, false)) << path;
        EXPECT_EQ(digest[0], 7) << "output untouched on failure";
        EXPECT_EQ(computeFileMd5Hex(path.c_str(), false), "") << path;
        std::string out = "stale";
        EXPECT_EQ(computeFileMd5Hex(out, path.c_str(), false), "") << path;
        EXPECT_EQ(computeFileMd5Base64(path.c_str(), false), "") << path;

        // Returns 0 when nothing is thrown, so a missing exception shows up as a wrong code in the
        // comparison.
        const auto codeThrownBy = [](const auto& call) -> std::uint32_t {
            try {
                call();
            } catch (const Ezo& error) {
                return error.getCode();
            }
            return 0;
        };
        EXPECT_EQ(codeThrownBy([&] { computeFileMd5(path.c_str(), digest, true); }), 5030150u) << path;
        EXPECT_EQ(codeThrownBy([&] { computeFileMd5Hex(path.c_str(), true); }), 5030150u) << path;
        EXPECT_EQ(codeThrownBy([&] { computeFileMd5Hex(out, path.c_str(), true); }), 5030150u) << path;
        EXPECT_EQ(codeThrownBy([&] { computeFileMd5Base64(path.c_str(), true); }), 5030150u) << path;
    }
    EXPECT_EQ(computeFileMd5Hex(nullptr, false), "");
}

} // namespace
