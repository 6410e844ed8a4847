// test-label: unit
#include "platform/files/FileVersion.h"

#include "fixtures/process/ScopedAmbrelRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

namespace {

// Writes small and large files with a version stamp at chosen places and checks that
// readFileVersion finds and decodes it, or fails with the right errno. The file helper puts each
// content at one path below the fixture's own root. The offsets are picked around multiples of 64
// KiB, where a stamp can be split between two reads or end exactly with one.
class FileVersionTest : public testing::Test {
protected:
    // Each call overwrites the same file, so just the latest content exists. The temporary stream
    // closes at the end of its statement, which flushes the content before the path is returned.
    std::string file(const std::string& content) {
        const std::string path = root.path() + "/program";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        return path;
    }

    ScopedAmbrelRoot root;
};

TEST_F(FileVersionTest, StampIsFoundWhereverItLies) {
    // A stamp that ends a file of whole 64 KiB reads lies in the last read, which the end follows.
    const std::string last = "AmbrelFileVersion=1.2.3.4" + std::string(1, '\0');
    const struct {
        size_t before; // bytes ahead of the stamp; 65530 puts it across the first read's end
        const char* stamp;
        uint32_t ms;
        uint32_t ls;
        const char* after;
    } table[] = {
        {0, "4.60.2.0", 4u << 16 | 60, 2u << 16, "rest"},
        {65530, "65535.0.1.65535", 65535u << 16, 1u << 16 | 65535, "rest"},
        {200000, "1.2.3.4", 1u << 16 | 2, 3u << 16 | 4, "rest"},
        {65536 - last.size(), "1.2.3.4", 1u << 16 | 2, 3u << 16 | 4, ""},
        {2 * 65536 - last.size(), "1.2.3.4", 1u << 16 | 2, 3u << 16 | 4, ""},
        {2 * 65536 - last.size() - 30, "1.2.3.4", 1u << 16 | 2, 3u << 16 | 4,
         "thirty bytes after the stamp.."},
    };
    for (const auto& row : table) {
        const std::string path = file(std::string(row.before, 'x') + "AmbrelFileVersion=" + row.stamp +
                                      std::string(1, '\0') + row.after);
        platform::FixedFileVersion version;
        ASSERT_TRUE(platform::readFileVersion(path, version)) << row.stamp;
        EXPECT_EQ(version.fileVersionMS, row.ms) << row.stamp;
        EXPECT_EQ(version.fileVersionLS, row.ls) << row.stamp;
    }
}

TEST_F(FileVersionTest, FileWithoutAWellFormedStampHasNoVersion) {
    // In order: no stamp, three numbers where four are needed, text after the last number, a
    // number above 65535, and an empty number.
    for (const std::string& content :
         {std::string("no stamp"), std::string("AmbrelFileVersion=4.60.2"),
          std::string("AmbrelFileVersion=4.60.2.0x"), std::string("AmbrelFileVersion=65536.0.0.0"),
          std::string("AmbrelFileVersion=1..2.3")}) {
        platform::FixedFileVersion version;
        // Cleared so that the ENODATA of the row before cannot satisfy the check.
        errno = 0;
        EXPECT_FALSE(platform::readFileVersion(file(content), version)) << content;
        EXPECT_EQ(errno, ENODATA) << content;
    }
    platform::FixedFileVersion version;
    // A file that cannot be opened keeps its own error, so callers can tell it from one without a
    // stamp.
    EXPECT_FALSE(platform::readFileVersion(root.path() + "/absent", version));
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
