// test-label: peer
// Unpacking archives made by the zip tool and by python's zipfile, hostile ones among them: names
// that climb out, links in the archive or planted beforehand, sizes past the limits, lying
// headers, damaged data.
#include "launcher/unzip/CUnzipper.h"

#include "fixtures/SourceTree.h"
#include "fixtures/process/RunQuietly.h"
#include "platform/files/Paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& file) {
    // A file that cannot be opened reads as an empty text, so a comparison with expected content
    // fails without an exception.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& file, const std::string& text) {
    // Truncates and rewrites the file in place; the temporary stream is flushed and closed at the
    // end of the statement, so the next step sees the whole text.
    std::ofstream(file, std::ios::binary) << text;
}

// Every path below folder, relative, sorted; folders end in "/", links in "@".
std::vector<std::string> treeOf(const fs::path& folder) {
    std::vector<std::string> tree;
    // A missing folder gives the same empty list as an empty one. The status is that of the path
    // itself, so a link counts as present even when its destination is gone.
    if (!fs::exists(fs::symlink_status(folder)))
        return tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string name = fs::relative(entry.path(), folder).string();
        // The link test has to come first: is_directory follows links, and a link to a folder
        // would otherwise be listed as a folder.
        if (entry.is_symlink())
            name += "@";
        else if (entry.is_directory())
            name += "/";
        tree.push_back(name);
    }
    std::sort(tree.begin(), tree.end());
    return tree;
}

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    // lstat describes a link itself and not what it points to. If the path is missing, the zeroed
    // struct makes the result 0.
    lstat(path.c_str(), &status);
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky,
    // so any of those being set would show up in a comparison with 0700.
    return status.st_mode & 07777;
}

time_t modifiedOf(const fs::path& path) {
    struct stat status {};
    lstat(path.c_str(), &status);
    // Whole seconds only, and 0 for a path that does not exist.
    return status.st_mtim.tv_sec;
}

// Local time is that zone's while the object lives; DOS times in archives are local.
class ScopedZone {
public:
    explicit ScopedZone(const char* zone) {
        // The old value is copied into a string because setenv may invalidate the pointer getenv
        // returned. An unset variable leaves the optional empty, which the destructor tells apart
        // from a variable set to an empty text.
        if (const char* old = std::getenv("TZ"))
            previous = old;
        setenv("TZ", zone, 1);
        // The C library caches the zone, so it is told to read TZ again here and once more after
        // the old value is back. The change holds for the whole process.
        tzset();
    }
    ~ScopedZone() {
        if (previous)
            setenv("TZ", previous->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // A copy would restore the old zone a second time, perhaps while another object still needs
    // its own.
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

private:
    std::optional<std::string> previous;
};

class CUnzipperPeerTest : public testing::Test {
protected:
    void SetUp() override {
        // The counter is shared by all tests of the fixture and only grows, so each test in a
        // process gets a folder of its own. It also numbers the archives.
        work = fs::path(platform::Paths::root()) / ("unzip-" + std::to_string(counter++));
        fs::create_directories(work / "source");
        fs::create_directories(work / "outside");
        // Only the path is set. The folder is not created, so most extractions also have to make
        // their target.
        target = work / "target";
    }

    // Archives written by python's zipfile (tests/launcher/data/make_zip.py), one per entry list (JSON).
    std::vector<std::string> pythonArchives(const std::vector<std::string>& layouts) {
        // One python process writes the whole batch: after the script come pairs of output path
        // and layout, and the paths are returned in the order of the layouts.
        std::vector<std::string> arguments = {"python3",
                                              sourcetree::folder() + "/tests/launcher/data/make_zip.py"};
        std::vector<std::string> archives;
        for (const std::string& layout : layouts) {
            archives.push_back((work / ("py" + std::to_string(counter++) + ".zip")).string());
            arguments.insert(arguments.end(), {archives.back(), layout});
        }
        EXPECT_TRUE(runQuietly(arguments)) << layouts.front();
        return archives;
    }
    std::string pythonArchive(const std::string& layout) { return pythonArchives({layout}).front(); }

    // An archive written by the zip tool from the folder work/source.
    std::string zipToolArchive(const std::string& options) {
        const std::string out = (work / ("zip" + std::to_string(counter++) + ".zip")).string();
        // The cd makes the stored names relative to the source folder, and the shell expands the
        // star to its visible entries. The options go in unquoted, so one text can carry several
        // words, such as "-P password".
        EXPECT_TRUE(runQuietly(
            {"sh", "-c",
             "cd '" + (work / "source").string() + "' && zip -q " + options + " '" + out + "' *"}));
        return out;
    }

    bool extract(const std::string& archive, bool ignorePaths = false, ExtractionLimits limits = {}) {
        // Every call uses a fresh unzipper, so no open archive or position carries over between
        // two extractions in one test.
        CUnzipper unzipper("", limits);
        return unzipper.openAndExtract(archive, target.string(), ignorePaths);
    }

    // Nothing appeared beside the target, and the target holds only what is expected.
    void expectOnly(const std::vector<std::string>& expected) {
        // The expected list must be sorted by bytes like the one from treeOf, with folders ending
        // in a slash. An empty list accepts both a missing target and an empty one.
        EXPECT_EQ(treeOf(target), expected);
        EXPECT_EQ(treeOf(work / "outside"), std::vector<std::string>{});
        const std::set<std::string> kept = {"source", "outside", "target"};
        // Looks only at the direct children of the work folder: the three known names and the
        // archives are allowed, and a stray file written one level up from the target fails here.
        for (const auto& entry : fs::directory_iterator(work))
            EXPECT_TRUE(entry.path().extension() == ".zip" ||
                        kept.count(entry.path().filename().string()) == 1)
                << entry.path();
    }

    static int counter;
    fs::path work;
    fs::path target;
};

int CUnzipperPeerTest::counter = 0;

TEST_F(CUnzipperPeerTest, AnArchiveOfFoldersOnlySucceedsAndWritesNothing) {
    EXPECT_TRUE(extract(pythonArchive(R"([{"name": "a/"}, {"name": "a/b/"}])")));
    expectOnly({});
    // The same case from the other tool: with -r it stores entries for c/ and c/d/ and no file.
    fs::create_directories(work / "source/c/d");
    EXPECT_TRUE(extract(zipToolArchive("-r")));
    expectOnly({});
}

TEST_F(CUnzipperPeerTest, ANestedEntryLandsWithItsFoldersTimeAndPrivateMode) {
    // The sign in a POSIX zone text is reversed: JST-9 is nine hours ahead of UTC.
    const ScopedZone zone("JST-9");
    EXPECT_TRUE(extract(pythonArchive(
        R"([{"name": "ProbexWindows/ProbexWindows.exe", "text": "program", "date": [2021, 3, 4, 5, 6, 8]}])")));
    const fs::path program = target / "ProbexWindows/ProbexWindows.exe";
    expectOnly({"ProbexWindows/", "ProbexWindows/ProbexWindows.exe"});
    EXPECT_EQ(readFile(program), "program");
    tm utc{};
    // tm counts years from 1900 and months from 0, so 121 and 2 mean March 2021.
    utc.tm_year = 121, utc.tm_mon = 2, utc.tm_mday = 4, utc.tm_hour = 5, utc.tm_min = 6, utc.tm_sec = 8;
    // timegm reads the fields as UTC. 05:06:08 in the zone is nine hours earlier in UTC, 20:06:08
    // on 3 March, hence the subtraction.
    EXPECT_EQ(modifiedOf(program), timegm(&utc) - 9 * 3600);
    EXPECT_EQ(modeOf(program), 0700u);
    EXPECT_EQ(modeOf(target / "ProbexWindows"), 0700u);
}

TEST_F(CUnzipperPeerTest, TheZipToolsEntriesKeepTheirTimes) {
    // The date touched below lies in July, so this zone's daylight saving time applies to it and
    // has to be taken into account. Its seconds, 12, are even, which the two-second steps of DOS
    // times can hold exactly.
    const ScopedZone zone("EST5EDT");
    fs::create_directories(work / "source/ProbexWindows/data");
    writeFile(work / "source/ProbexWindows/ProbexWindows.exe", "program");
    writeFile(work / "source/ProbexWindows/data/rules.txt", "rules");
    ASSERT_TRUE(runQuietly(
        {"touch", "-d", "2019-07-08 09:10:12", (work / "source/ProbexWindows/ProbexWindows.exe").string()}));
    EXPECT_TRUE(extract(zipToolArchive("-r")));
    expectOnly({"ProbexWindows/", "ProbexWindows/ProbexWindows.exe", "ProbexWindows/data/",
                "ProbexWindows/data/rules.txt"});
    EXPECT_EQ(modifiedOf(target / "ProbexWindows/ProbexWindows.exe"),
              modifiedOf(work / "source/ProbexWindows/ProbexWindows.exe"));
    EXPECT_EQ(readFile(target / "ProbexWindows/data/rules.txt"), "rules");
}

TEST_F(CUnzipperPeerTest, AnExistingFileIsReplacedAndAFileLinkedToItIsNot) {
    fs::create_directories(target);
    writeFile(work / "outside/kept", "outside");
    // A second name of the outside file: writing into it would change the outside one.
    fs::create_hard_link(work / "outside/kept", target / "a.txt");
    EXPECT_TRUE(extract(pythonArchive(R"([{"name": "a.txt", "text": "new"}])")));
    // The name must lead to a new file. Truncating the existing one would also pass this check,
    // but would change the outside file checked next, since both names share one inode.
    EXPECT_EQ(readFile(target / "a.txt"), "new");
    EXPECT_EQ(readFile(work / "outside/kept"), "outside");
    // Also shows that no temporary file stays behind in the target.
    EXPECT_EQ(treeOf(target), std::vector<std::string>{"a.txt"});
}

TEST_F(CUnzipperPeerTest, NamesThatCouldReachOutsideAreRefusedBeforeAnythingIsWritten) {
    const std::string part(64, 'n');
    // Four parts of 64 characters and three slashes make 259. Each part is far below the usual
    // limit of 255 for a single name, so only the length of the whole path is tested.
    const std::string longest = part + "/" + part + "/" + part + "/" + part; // 259 characters
    const char* names[] = {"../x",  "/x",      "\\\\x",  "C:x", "a/../../x", "a\\\\..\\\\..\\\\x",
                           "a//x",  "./x",     "a/./x",  "..",  "a/..",      "x\\u0000y",
                           "a:b/x", "..\\\\x", "a/\\\\x"};
    // Each archive puts a harmless ok.txt before the bad entry. An extraction that checked names
    // one by one while writing would leave that file behind and fail expectOnly.
    std::vector<std::string> layouts;
    for (const char* name : names)
        layouts.push_back(R"([{"name": "ok.txt", "text": "fine"}, {"name": ")" + std::string(name) +
                          R"(", "text": "bad"}])");
    const std::vector<std::string> archives = pythonArchives(layouts);
    for (size_t i = 0; i < archives.size(); ++i) {
        EXPECT_FALSE(extract(archives[i])) << names[i];
        // Even when folders are to be ignored and only the last part of a name would be used, the
        // full name is still checked.
        EXPECT_FALSE(extract(archives[i], true)) << names[i] << " without paths";
        expectOnly({});
        // Gives the next archive a clean start, so that a leftover is reported for the name that
        // caused it.
        fs::remove_all(target);
    }
    // One more character makes 260, which is refused; the 259 below are accepted, so the limit is
    // tested from both sides.
    EXPECT_FALSE(extract(pythonArchive(R"([{"name": ")" + longest + R"(n"}])")));
    expectOnly({});
    EXPECT_TRUE(extract(pythonArchive(R"([{"name": ")" + longest + R"("}])")));
}

TEST_F(CUnzipperPeerTest, LinksAndOtherSpecialEntriesFailTheExtraction) {
    writeFile(work / "source/file.txt", "file");
    fs::create_symlink("/etc/passwd", work / "source/link");
    // With this option the tool stores the link itself and not the file behind it. The ordinary
    // file.txt in the same archive must not be written either.
    EXPECT_FALSE(extract(zipToolArchive("--symlinks")));
    expectOnly({});
    // The values are decimal because JSON has no octal numbers. The file type sits in the high
    // bits: 33188, used below, is 0100644, a regular file.
    const char* modes[] = {"41471" /* 0120777, a link */, "4516" /* 010644, a pipe */,
                           "8612" /* 020644, a device */};
    for (const char* mode : modes) {
        EXPECT_FALSE(extract(
            pythonArchive(R"([{"name": "x", "text": "/etc/passwd", "mode": )" + std::string(mode) + "}]")))
            << mode;
        expectOnly({});
    }
    // Regular files and folders made on Unix say so, and pass.
    EXPECT_TRUE(extract(pythonArchive(R"([{"name": "x", "text": "t", "mode": 33188}])")));
}

TEST_F(CUnzipperPeerTest, ALinkPlantedOnTheWayIsNeverFollowed) {
    const std::string archive =
        pythonArchive(R"([{"name": "ProbexWindows/ProbexWindows.exe", "text": "program"}])");
    // In place of a folder.
    fs::create_directories(target);
    // Following this link would put the program into the outside folder, so the extraction has to
    // fail rather than write through it.
    fs::create_directory_symlink(work / "outside", target / "ProbexWindows");
    EXPECT_FALSE(extract(archive));
    EXPECT_EQ(treeOf(work / "outside"), std::vector<std::string>{});
    // In place of the file: the link itself is replaced.
    fs::remove(target / "ProbexWindows");
    fs::create_directories(target / "ProbexWindows");
    writeFile(work / "outside/secret", "secret");
    fs::create_symlink(work / "outside/secret", target / "ProbexWindows/ProbexWindows.exe");
    // This case succeeds, unlike the one with the folder: the last part of the path is replaced as
    // a name, so the link goes away and its destination keeps its text.
    EXPECT_TRUE(extract(archive));
    EXPECT_FALSE(fs::is_symlink(target / "ProbexWindows/ProbexWindows.exe"));
    EXPECT_EQ(readFile(target / "ProbexWindows/ProbexWindows.exe"), "program");
    EXPECT_EQ(readFile(work / "outside/secret"), "secret");
    // In place of the target folder itself.
    fs::remove_all(target);
    // The outside folder has to be empty again, because the last check of this test expects
    // nothing in it.
    fs::remove(work / "outside/secret");
    fs::create_directory_symlink(work / "outside", target);
    EXPECT_FALSE(extract(archive));
    EXPECT_EQ(treeOf(work / "outside"), std::vector<std::string>{});
}

TEST_F(CUnzipperPeerTest, AGibibyteOfZerosIsStoppedByTheCapBeforeAnythingIsWritten) {
    // The small file comes first and would fit on its own. That it is missing afterwards shows
    // that the sizes are judged before the first write.
    const std::string archive = pythonArchive(R"([{"name": "small.txt", "text": "s"},
                                                  {"name": "zeros", "zeros": 1073741824}])");
    // Makes sure the archive really is a small one that unpacks to 1 GiB; zeros shrink about a
    // thousandfold.
    EXPECT_LT(fs::file_size(archive), 2u * 1024 * 1024);
    EXPECT_FALSE(extract(archive));
    expectOnly({});
}

TEST_F(CUnzipperPeerTest, TheCapsCountBytesAndEntries) {
    const std::string twoEntries =
        pythonArchive(R"([{"name": "a", "zeros": 600000}, {"name": "b", "zeros": 600000}])");
    // The limits are total bytes, then number of entries. Each file of 600000 bytes fits under
    // 1000000, but the sum of 1200000 does not.
    EXPECT_FALSE(extract(twoEntries, false, {1000000, 100}));
    expectOnly({});
    // A total equal to the limit passes, and so do four entries with a limit of four further down.
    EXPECT_TRUE(extract(twoEntries, false, {1200000, 100}));
    fs::remove_all(target);
    const std::string fourEntries =
        pythonArchive(R"([{"name": "1"}, {"name": "2"}, {"name": "3"}, {"name": "4"}])");
    EXPECT_FALSE(extract(fourEntries, false, {1000, 3}));
    expectOnly({});
    EXPECT_TRUE(extract(fourEntries, false, {1000, 4}));
}

TEST_F(CUnzipperPeerTest, DataBeyondTheStatedSizeOrWithAWrongChecksumLeavesNoFile) {
    // The entry claims 1024 bytes but unpacks to 10 MiB, so it gets past a check of stated sizes.
    // The excess shows only while unpacking, and the part already written must be gone afterwards.
    EXPECT_FALSE(extract(pythonArchive(R"([{"name": "big", "zeros": 10485760, "claim": 1024}])")));
    expectOnly({});
    const std::string archive =
        pythonArchive(R"([{"name": "data", "text": "ABCDEFGHIJKLMNOP", "stored": true}])");
    std::string bytes = readFile(archive);
    // The entry is stored uncompressed, so its text can be found in the archive. Changing one
    // letter keeps all sizes and headers valid and leaves the checksum as the only thing that
    // disagrees.
    bytes[bytes.find("ABCDEF")] = 'a';
    writeFile(archive, bytes);
    EXPECT_FALSE(extract(archive));
    expectOnly({});
}

TEST_F(CUnzipperPeerTest, AnArchiveThatCannotBeReadGivesFalse) {
    const std::string good = pythonArchive(R"([{"name": "a.txt", "text": "text"}])");
    const std::string bytes = readFile(good);
    writeFile(work / "garbage.zip", "this is no archive at all");
    // A zip file keeps its list of entries at the end, so the first half has entry data but no
    // list. The name missing.zip in the loop is never created.
    writeFile(work / "cut.zip", bytes.substr(0, bytes.size() / 2));
    writeFile(work / "empty.zip", "");
    for (const char* name : {"missing.zip", "garbage.zip", "cut.zip", "empty.zip"}) {
        EXPECT_FALSE(extract((work / name).string())) << name;
        EXPECT_EQ(treeOf(target), std::vector<std::string>{}) << name;
    }
}

TEST_F(CUnzipperPeerTest, AnEncryptedEntryIsRefused) {
    writeFile(work / "source/secret.txt", "secret");
    EXPECT_FALSE(extract(zipToolArchive("-P password")));
    expectOnly({});
}

TEST_F(CUnzipperPeerTest, IgnoringPathsPutsEveryFileInTheFolderItself) {
    // The raw string holds two backslashes, which JSON turns into one, so the second name is
    // d\e.txt. The backslash counts as a separator, and only e.txt is left of it.
    EXPECT_TRUE(extract(
        pythonArchive(R"([{"name": "a/b/c.txt", "text": "c"}, {"name": "d\\e.txt", "text": "e"}])"), true));
    expectOnly({"c.txt", "e.txt"});
}

TEST_F(CUnzipperPeerTest, WalksEntriesByExtensionAndReportsThem) {
    const std::string archive = pythonArchive(R"([{"name": "ProbexWindows/"},
        {"name": "ProbexWindows\\ProbexWindows.EXE", "text": "program"},
        {"name": "readme.txt", "text": "read me"}, {"name": "tool.exe", "text": "tool"}])");
    CUnzipper unzipper(archive);
    EXPECT_EQ(unzipper.entryCount(), 4);
    // The filter skips the folder entry and ignores case: "exe" finds the .EXE file here, and
    // "Exe" finds tool.exe below. The walk goes on from the current entry, passing over
    // readme.txt.
    ASSERT_TRUE(unzipper.firstEntry("exe"));
    UnzipEntryInfo info;
    ASSERT_TRUE(unzipper.currentEntry(info));
    // The name comes back with a forward slash although the archive holds a backslash.
    EXPECT_EQ(info.name, "ProbexWindows/ProbexWindows.EXE");
    EXPECT_FALSE(info.folder);
    EXPECT_EQ(info.uncompressedSize, 7u);
    ASSERT_TRUE(unzipper.nextEntry("Exe"));
    ASSERT_TRUE(unzipper.currentEntry(info));
    EXPECT_EQ(info.name, "tool.exe");
    EXPECT_FALSE(unzipper.nextEntry("exe"));
    // Without a filter the walk starts over at the first entry, the folder, even after the
    // previous search ran off the end.
    ASSERT_TRUE(unzipper.firstEntry());
    ASSERT_TRUE(unzipper.currentEntry(info));
    EXPECT_TRUE(info.folder);
    // Without a folder the archive's path without its extension is taken.
    ASSERT_TRUE(unzipper.nextEntry());
    EXPECT_TRUE(unzipper.extractCurrent("", false));
    // Cutting four characters removes ".zip", so the files land in a folder beside the archive and
    // not in the target.
    EXPECT_EQ(readFile(archive.substr(0, archive.size() - 4) + "/ProbexWindows/ProbexWindows.EXE"),
              "program");
    EXPECT_TRUE(unzipper.close());
    // After close the object has no entries, and walking or extracting gives false instead of
    // using the old archive.
    EXPECT_EQ(unzipper.entryCount(), 0);
    EXPECT_FALSE(unzipper.firstEntry());
    EXPECT_FALSE(unzipper.extractCurrent(target.string(), false));
}

TEST_F(CUnzipperPeerTest, FolderHelpersMakeOnlyFolders) {
    writeFile(work / "file", "x");
    EXPECT_FALSE(CUnzipper::makeFolderPath(""));
    EXPECT_FALSE(CUnzipper::makeFolderPath((work / "file").string()));
    // A file in the middle of the path cannot become a folder, so the call fails.
    EXPECT_FALSE(CUnzipper::makeFolderPath((work / "file/below").string()));
    EXPECT_TRUE(CUnzipper::makeFolderPath((work / "new/deeper/still").string()));
    EXPECT_EQ(modeOf(work / "new/deeper"), 0700u);
    // A folder that already exists counts as success, so callers can repeat the call.
    EXPECT_TRUE(CUnzipper::makeFolderPath((work / "new/deeper").string()));
    // Without a slash there is no parent to make, which is reported as false.
    EXPECT_FALSE(CUnzipper::makeParentFolders("no-slash"));
    EXPECT_TRUE(CUnzipper::makeParentFolders((work / "other/file.txt").string()));
    EXPECT_TRUE(fs::is_directory(work / "other"));
    EXPECT_FALSE(fs::exists(work / "other/file.txt"));
}

TEST_F(CUnzipperPeerTest, EntryTimesAreLocalDosTimes) {
    // In this zone local time equals UTC, so the expected seconds can be written as a plain
    // number.
    const ScopedZone zone("UTC0");
    writeFile(work / "file", "x");
    struct stat before {};
    stat((work / "file").c_str(), &before);
    // 1999-12-31 23:59:58: date (19 << 9 | 12 << 5 | 31), time (23 << 11 | 59 << 5 | 29).
    const uint32_t dos = (19u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u);
    EXPECT_TRUE(CUnzipper::applyEntryTime((work / "file").string(), dos));
    // Two seconds before 2000-01-01 00:00:00 UTC, which is 946684800.
    EXPECT_EQ(modifiedOf(work / "file"), 946684798);
    struct stat after {};
    stat((work / "file").c_str(), &after);
    // Only the modification time may change; the access time stays as it was before the call.
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    EXPECT_FALSE(CUnzipper::applyEntryTime((work / "missing").string(), dos));
    EXPECT_FALSE(CUnzipper::applyEntryTime((work / "file").string(), 0)) << "month 0";
}

} // namespace
