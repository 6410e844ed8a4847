// test-label: peer
// The diagnostics archive, read back with unzip and zipinfo.
#include "fixtures/log/RecordedLogLines.h"
#include "fixtures/process/FileSizeLimit.h"
#include "fixtures/process/ProgramOutput.h"
#include "fixtures/process/RunQuietly.h"
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "sysint/diagnostics/ExportHelper.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Strips only trailing newlines and spaces, so the inner newlines of a listing stay: "a\nb\n"
// becomes "a\nb".
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Gives each test a root folder of its own. Tests write their inputs there with file(), pack them
// with archive() and then judge the result through outside tools, so the archive is checked by a
// reader that shares no code with the helper.
class ExportArchive : public testing::Test {
protected:
    std::string file(const std::string& name, const std::string& contents) {
        const std::string path = root.path() + "/" + name;
        // The stream is a temporary, closed at the end of this statement, so the contents are on
        // file before the path is handed out.
        std::ofstream(path) << contents;
        return path;
    }

    // Creates the archive, adds each (entry, path) and closes it; the results of the adds.
    std::vector<int> archive(const std::vector<std::pair<std::string, std::string>>& entries) {
        // CreateArchive has to fill this handle and CloseArchive has to set it back to null. The
        // checks are EXPECT and not ASSERT because a fatal assertion cannot be used in a function
        // that returns a value.
        zipFile handle = nullptr;
        EXPECT_EQ(ExportHelper::CreateArchive(&handle, zip.c_str()), 1);
        std::vector<int> results;
        // A failed add does not stop the loop, so there is one result per entry, in the order
        // given.
        for (const auto& [entry, path] : entries)
            results.push_back(ExportHelper::AddFileToArchive(handle, entry.c_str(), path.c_str()));
        EXPECT_EQ(ExportHelper::CloseArchive(&handle), 1);
        EXPECT_EQ(handle, nullptr);
        return results;
    }

    ScopedAmbrelRoot root;
    // Initialised from root, which therefore has to be declared before it.
    const std::string zip = root.path() + "/export.zip";
};

TEST_F(ExportArchive, EntriesAreDeflatedAtMaximumUnderTheirGivenNames) {
    std::string log;
    for (int i = 0; i < 400; ++i)
        log += "2026-12-15T10:00:00Z INFO: line " + std::to_string(i) + " of a log that compresses well\n";
    const std::string big = file("ambrel.log", log);
    const std::string empty = file("empty.txt", "");
    // An empty file counts as a successful add and gets an entry like the others.
    EXPECT_EQ(archive({{"logs/ambrel.log", big}, {"empty.txt", empty}}), (std::vector<int>{1, 1}));
    EXPECT_TRUE(runQuietly({"unzip", "-t", zip}));
    EXPECT_EQ(programOutput({"unzip", "-p", zip, "logs/ambrel.log"}), log);
    EXPECT_EQ(programOutput({"unzip", "-p", zip, "empty.txt"}), "");
    // zipinfo prints "defX" in its short listing for an entry deflated at the maximum level. The
    // verbose listing below says the same in words, and there the padding between label and value
    // is part of the text searched for.
    const std::string listing = programOutput({"zipinfo", zip});
    EXPECT_NE(listing.find("defX"), std::string::npos) << listing;
    const std::string details = programOutput({"zipinfo", "-v", zip, "logs/ambrel.log"});
    EXPECT_NE(details.find("compression method:                             deflated"), std::string::npos)
        << details;
    EXPECT_NE(details.find("compression sub-type (deflation):               maximum"), std::string::npos);
    EXPECT_NE(details.find("There is no file comment."), std::string::npos);
    EXPECT_NE(details.find("length of extra field:                          0 bytes"), std::string::npos);
    // With -1 zipinfo prints bare names, one to a line in archive order, so this checks the folder
    // part, the order and that no further entry exists.
    EXPECT_EQ(trimmed(programOutput({"zipinfo", "-1", zip})), "logs/ambrel.log\nempty.txt");
    struct stat info {};
    ASSERT_EQ(stat(zip.c_str(), &info), 0);
    // The mask drops the file type bits from st_mode; what remains must be read and write for the
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ExportArchive, TheEntryTimeIsTheFilesModificationTimeInUtc) {
    // Zip times count in steps of two seconds: an odd second is stored one lower.
    const struct Case {
        const char* name;
        time_t modified;
        // The time expected back from the archive. 1614834369 falls on second 9 of its minute,
        // which is kept as 9 / 2 = 4 steps and reads back as second 8, hence 1614834368.
        time_t stored;
    } cases[] = {
        {"even", 1765792808, 1765792808}, // 2025-12-15 10:00:08 UTC
        {"odd", 1614834369, 1614834368},
    };
    std::vector<std::pair<std::string, std::string>> entries;
    for (const Case& c : cases) {
        const std::string path = file(c.name, c.name);
        // The first element is the access time and the second the modification time; both are set,
        // so the test does not depend on when the file was written.
        const timespec times[2] = {{c.modified, 0}, {c.modified, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        entries.push_back({c.name, path});
    }
    archive(entries);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // -T prints the time as digits in the form yyyymmdd.hhmmss, the same form that date is
        // asked for below. Searching with a space on both sides makes the stamp match as a whole
        // column.
        const std::string line = programOutput({"zipinfo", "-T", zip, c.name});
        const std::string stamp =
            trimmed(programOutput({"date", "-u", "-d", "@" + std::to_string(c.stored), "+%Y%m%d.%H%M%S"}));
        EXPECT_NE(line.find(" " + stamp + " "), std::string::npos) << line << " wants " << stamp;
        // Here date reads the time from the file itself. That can only agree with the archive for
        // an even second, since the odd one was rounded down.
        if (c.stored == c.modified) {
            const std::string fromFile =
                trimmed(programOutput({"date", "-u", "-r", root.path() + "/" + c.name, "+%Y%m%d.%H%M%S"}));
            EXPECT_NE(line.find(" " + fromFile + " "), std::string::npos) << line;
        }
    }
}

// Adding a name a second time neither fails nor replaces the first entry: the listing shows it
// twice.
TEST_F(ExportArchive, TwoEntriesOfOneNameAreBothKept) {
    const std::string first = file("first", "one");
    const std::string second = file("second", "two");
    EXPECT_EQ(archive({{"same.txt", first}, {"same.txt", second}}), (std::vector<int>{1, 1}));
    EXPECT_EQ(trimmed(programOutput({"zipinfo", "-1", zip})), "same.txt\nsame.txt");
}

TEST_F(ExportArchive, AFileAnotherProcessHoldsOpenForWritingIsRead) {
    const std::string live = file("live.log", "");
    // Two pipes keep the processes in step: the child reports on ready that its line is written,
    // and the parent tells it on release that it may end.
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        const int fd = open(live.c_str(), O_WRONLY | O_APPEND);
        // The text is 20 bytes long with its newline; a short write is reported as "n" and fails
        // the parent's assertion.
        const bool wrote = write(fd, "still being written\n", 20) == 20;
        (void)!write(ready[1], wrote ? "y" : "n", 1);
        char go = 0;
        (void)!read(release[0], &go, 1); // holds the file open until the test is done
        // Leaves without running exit handlers or the fixture's destructors, which belong to the
        // parent process.
        _exit(0);
    }
    char answer = 0;
    // Blocks until the child has written, so the archive is made while the line is in the file and
    // the writer's descriptor is still open.
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    EXPECT_EQ(archive({{"live.log", live}}), std::vector<int>{1});
    (void)!write(release[1], "x", 1);
    // The byte has to be sent before this wait, because the child sits in its read until then.
    // Closing the parent's end would not wake it, as the child holds a copy of the write end
    // itself.
    waitpid(writer, nullptr, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        close(fd);
    EXPECT_EQ(programOutput({"unzip", "-p", zip, "live.log"}), "still being written\n");
}

TEST_F(ExportArchive, FilesThatCannotBeReadGiveZero) {
    RecordedLogLines log;
    const std::string good = file("good", "fine");
    // The process's own memory file opens, but reading its first page (unmapped) fails.
    EXPECT_EQ(archive({{"missing", root.path() + "/missing"}, {"mem", "/proc/self/mem"}, {"good", good}}),
              (std::vector<int>{0, 0, 1}));
    // The first message belongs to the missing file and the second to the memory file, which fails
    // only after its entry was begun. That is why "mem" is in the listing below and "missing" is
    // not.
    EXPECT_TRUE(log.has(1, "Could not open file for reading"));
    EXPECT_TRUE(log.has(1, "Could not read the file"));
    // What was written of the failed entry stays; the archive is still whole.
    EXPECT_TRUE(runQuietly({"unzip", "-t", zip}));
    EXPECT_EQ(trimmed(programOutput({"zipinfo", "-1", zip})), "mem\ngood");
}

TEST_F(ExportArchive, AnArchiveThatCannotBeCreatedGivesZeroAndNoHandle) {
    RecordedLogLines log;
    const std::string victim = file("victim", "keep me");
    const std::string link = root.path() + "/link.zip";
    fs::create_symlink(victim, link);
    for (const std::string& path : {root.path() + "/no-such-folder/export.zip", link}) {
        SCOPED_TRACE(path);
        // Starts as a non-null pointer, so the null check below shows that the failed call cleared
        // it.
        zipFile handle = reinterpret_cast<zipFile>(&log);
        EXPECT_EQ(ExportHelper::CreateArchive(&handle, path.c_str()), 0);
        EXPECT_EQ(handle, nullptr);
    }
    EXPECT_TRUE(log.has(1, "Could not create ZIP archive"));
    // The second path is a symbolic link to this file. Its unchanged text shows that the link was
    // not followed and its target not truncated.
    std::ifstream kept(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
}

TEST_F(ExportArchive, AnExistingFileIsReplacedAndMadePrivate) {
    std::ofstream(zip) << "old contents";
    // Opening an existing file for writing leaves its mode alone, so 0600 at the end shows that
    // the helper set the mode or made a new file.
    ASSERT_EQ(chmod(zip.c_str(), 0644), 0);
    archive({{"a", file("a", "a")}});
    struct stat info {};
    ASSERT_EQ(stat(zip.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(runQuietly({"unzip", "-t", zip}));
}

// The disk fills before the central directory is written: the archive is not finished, and the
// close says so.
TEST_F(ExportArchive, AnArchiveTheDiskCannotFinishGivesZeroOnClose) {
    RecordedLogLines log;
    zipFile handle = nullptr;
    ASSERT_EQ(ExportHelper::CreateArchive(&handle, zip.c_str()), 1);
    ASSERT_EQ(ExportHelper::AddFileToArchive(handle, "a", file("a", std::string(100000, 'a')).c_str()), 1);
    {
        // The limit is the size the archive has at this moment, so the close finds no room for
        // what it still has to append.
        const FileSizeLimit full(fs::file_size(zip));
        ASSERT_TRUE(full.set());
        EXPECT_EQ(ExportHelper::CloseArchive(&handle), 0);
    }
    // A failed close gives up the handle as well, so there is nothing left to close again.
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(log.has(2, "Failed to close the zip archive handle"));
    // Readers find the entries through the central directory at the end of the file; without it
    // unzip rejects the archive.
    EXPECT_FALSE(runQuietly({"unzip", "-t", zip}));
    zipFile none = nullptr;
    EXPECT_EQ(ExportHelper::CloseArchive(&none), 0);
}

} // namespace
