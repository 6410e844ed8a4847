/*
 * Checks a log file that opens its path on construction, appends lines, and starts a new file once
 * the current one has passed its size limit. The size is judged before a line is written, so the
 * line that finds the file too large is the first in the new one. What cannot be opened leaves the
 * object closed, and writes to it then do nothing until setPath succeeds. The tests look at the
 * results through separate file access, in a folder of their own.
 */
#include "base/log/LogFile.h"

#include "platform/files/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Reads through a stream of its own, so it sees only what has really reached the file. A missing
// file gives the same empty text as an empty one; tests that care about the difference use
// fs::exists.
std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

class LogFileTest : public testing::Test {
protected:
    void SetUp() override {
        folder = platform::Paths::privateTempFolder() + "/" +
                 testing::UnitTest::GetInstance()->current_test_info()->name();
        // Clears what an earlier run left, since a leftover log would be appended to.
        fs::remove_all(folder);
        fs::create_directories(folder);
        path = folder + "/debug.txt";
    }

    std::string folder;
    std::string path;
};

TEST_F(LogFileTest, AppendsLinesToAPrivateFile) {
    {
        LogFile file(path, 1, true);
        ASSERT_TRUE(file.isOpen());
        file.write("one\n", 3);
        file.writeLine("two\n");
        EXPECT_EQ(contentOf(path), "one\ntwo\n"); // flushed line by line
    }
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Opening an existing file keeps its content.
    LogFile again(path, 1, true);
    again.writeLine("three\n");
    EXPECT_EQ(contentOf(path), "one\ntwo\nthree\n");
}

TEST_F(LogFileTest, GrownPastOneMegabyteMovesToBak) {
    writeFile(path + ".bak", "older backup\n");
    LogFile file(path, 1, true);
    const std::string line(999, 'x');
    int written = 0;
    // The old backup is 13 bytes long, so the loop runs until another file has taken its place;
    // the missing-file test comes first because file_size throws on a missing path.
    while (!fs::exists(path + ".bak") || fs::file_size(path + ".bak") == 13) {
        file.writeLine(line + "\n");
        ASSERT_LT(++written, 2000) << "never rotated";
    }
    // 1049 lines took the file past 1048576 bytes; the next one went to a new file.
    EXPECT_EQ(written, 1050);
    // Each line is 1000 bytes. After 1048 lines the file holds 1048000 bytes, still under the
    // limit; the 1049th takes it to 1049000, and the 1050th triggers the move.
    EXPECT_EQ(fs::file_size(path + ".bak"), 1049000u);
    EXPECT_EQ(contentOf(path), line + "\n");
}

TEST_F(LogFileTest, SizeLimitTable) {
    struct Row {
        unsigned megabytes;
        uintmax_t size;
        bool rotates;
    };
    const uintmax_t mb = 1 << 20;
    // The file must be larger than the limit, not equal to it. Settings 1, 7 and 20 count as
    // megabytes, while 0, 21 and 1000 fall back to 5: with 21, a file of 5 MB and one byte already
    // rotates.
    const Row rows[] = {
        {1, mb, false},        {1, mb + 1, true},        {0, 5 * mb, false},     {0, 5 * mb + 1, true},
        {20, 20 * mb, false},  {20, 20 * mb + 1, true},  {21, 5 * mb + 1, true}, {7, 7 * mb, false},
        {7, 7 * mb + 1, true}, {1000, 5 * mb + 1, true},
    };
    for (const Row& row : rows) {
        // The last row's backup would otherwise look like a rotation in this one.
        fs::remove(path);
        fs::remove(path + ".bak");
        writeFile(path, "");
        fs::resize_file(path, row.size); // sparse: no megabytes written
        LogFile file(path, row.megabytes, true);
        file.writeLine("x\n");
        EXPECT_EQ(fs::exists(path + ".bak"), row.rotates) << row.megabytes << " " << row.size;
        // After a rotation the new file holds only the two bytes of "x\n"; otherwise they are
        // added to the old size.
        EXPECT_EQ(fs::file_size(path), row.rotates ? 2 : row.size + 2) << row.megabytes << " " << row.size;
    }
}

TEST_F(LogFileTest, WithoutBackupTheFileIsDeleted) {
    writeFile(path, "");
    fs::resize_file(path, (1 << 20) + 1);
    LogFile file(path, 1, false);
    file.writeLine("fresh\n");
    EXPECT_FALSE(fs::exists(path + ".bak"));
    EXPECT_EQ(contentOf(path), "fresh\n");
}

TEST_F(LogFileTest, RefusesWhatIsNotAFileOfOurs) {
    const std::string target = folder + "/target.txt";
    writeFile(target, "secret\n");
    fs::create_symlink(target, path);
    const std::string dangling = folder + "/dangling.txt";
    // An open that followed this link could create absent.txt, which the last check rules out.
    fs::create_symlink(folder + "/absent.txt", dangling);
    const std::string fifo = folder + "/fifo.txt";
    // An ordinary open of a FIFO for writing waits until a reader appears, so a plain open would
    // hang the test here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string directory = folder + "/directory";
    fs::create_directory(directory);

    for (const std::string& planted : {path, dangling, fifo, directory}) {
        LogFile file(planted, 1, true);
        EXPECT_FALSE(file.isOpen()) << planted;
        file.writeLine("attack\n");
    }
    EXPECT_EQ(contentOf(target), "secret\n");
    EXPECT_FALSE(fs::exists(folder + "/absent.txt"));
}

TEST_F(LogFileTest, LinesAreLostAfterAFailedReopenUntilSetPath) {
    fs::create_directory(folder + "/sub");
    const std::string inner = folder + "/sub/debug.txt";
    writeFile(inner, "");
    fs::resize_file(inner, (1 << 20) + 1);
    LogFile file(inner, 1, true);
    ASSERT_TRUE(file.isOpen());
    // The open descriptor still leads to the moved file, but rotation works by path, and that path
    // is gone.
    fs::rename(folder + "/sub", folder + "/moved"); // neither rename nor reopen can succeed now
    file.writeLine("lost\n");
    EXPECT_FALSE(file.isOpen());
    file.writeLine("lost too\n");
    // The size is unchanged, so neither line slipped into the old file.
    EXPECT_EQ(fs::file_size(folder + "/moved/debug.txt"), (1u << 20) + 1);

    file.setPath(path);
    EXPECT_TRUE(file.isOpen());
    file.writeLine("back\n");
    EXPECT_EQ(contentOf(path), "back\n");
}

TEST_F(LogFileTest, SetPathMovesToTheNewFile) {
    LogFile file(path, 1, true);
    file.writeLine("first\n");
    const std::string second = folder + "/second.txt";
    file.setPath(second);
    EXPECT_EQ(file.getPath(), second);
    file.writeLine("second\n");
    EXPECT_EQ(contentOf(path), "first\n");
    EXPECT_EQ(contentOf(second), "second\n");
}

TEST_F(LogFileTest, PathIsExpandedIntoThePrivateTemporaryFolder) {
    setenv("TEMP", "/tmp", 1); // an inherited shared folder is never used
    setenv("AMBREL_TEST_NAME", "named", 1);
    // Percent names are replaced and the backslash becomes a slash; TEMP gives the private folder
    // even though the environment says /tmp.
    LogFile file("%TEMP%\\debug-%AMBREL_TEST_NAME%.txt", 1, true);
    const std::string expected = platform::Paths::privateTempFolder() + "/debug-named.txt";
    EXPECT_EQ(file.getPath(), expected);
    file.writeLine("here\n");
    EXPECT_EQ(contentOf(expected), "here\n");
    unsetenv("TEMP");
}

TEST_F(LogFileTest, ExpansionLongerThan259BytesLeavesThePath) {
    setenv("AMBREL_TEST_LONG", std::string(300, 'a').c_str(), 1);
    LogFile file("%AMBREL_TEST_LONG%/debug.txt", 1, true);
    // The expansion would be 310 bytes, so the text stays as given, percent signs included.
    EXPECT_EQ(file.getPath(), "%AMBREL_TEST_LONG%/debug.txt");
    EXPECT_FALSE(file.isOpen());
    setenv("AMBREL_TEST_LONG", std::string(230, 'a').c_str(), 1); // with "/debug.txt": 240 bytes
    LogFile fits("%AMBREL_TEST_LONG%/debug.txt", 1, true);
    EXPECT_EQ(fits.getPath(), std::string(230, 'a') + "/debug.txt");
}

TEST_F(LogFileTest, EmptyPathOpensNothing) {
    LogFile file("", 1, true);
    EXPECT_FALSE(file.isOpen());
    file.writeLine("nowhere\n");
}

} // namespace
