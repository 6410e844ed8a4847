/*
 * Checks the path and file helpers on real files, folders, links and pipes below a folder that
 * SetUp makes for each test. Most tests are tables of inputs and expected results, run through the
 * std::string form and in places also through the const char* form. Null, empty and overlong
 * paths, missing files and symbolic links get their own cases, since the helpers report these by
 * return value. Tests that delete or create also look at the disk afterwards, to show that what
 * lies outside the given path is unchanged.
 */
#include "base/system/FileUtilities.h"

#include "fixtures/process/ScopedAmbrelRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Makes the missing parent folders first, because an ofstream does not create them and would fail
// without a word.
void writeTextFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Gives an empty string for a file that cannot be opened as well as for an empty one.
std::string readFile(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

class FileUtilitiesTest : public testing::Test {
protected:
    void SetUp() override {
        dir = root.path() + "/files";
        fs::create_directories(dir);
    }
    // The environment belongs to the whole process, so the variable is removed before another test
    // can see it.
    void TearDown() override { unsetenv("AMBREL_TEST_FOLDER"); }

    std::string at(const std::string& name) const { return dir + "/" + name; }

    ScopedAmbrelRoot root;
    std::string dir;
};

TEST_F(FileUtilitiesTest, FileExistsFindsFilesAndFolders) {
    writeTextFile(at("present.txt"), "x");
    // The link itself exists but its target was never made. The answer must be about the target,
    // so the table expects false.
    fs::create_symlink(at("nowhere"), at("dangling"));
    setenv("AMBREL_TEST_FOLDER", dir.c_str(), 1);
    const struct {
        std::string path;
        bool expected;
    } cases[] = {
        {"", false},
        {at("present.txt"), true},
        {dir, true},
        {at("missing.txt"), false},
        {at("dangling"), false},
        {"%AMBREL_TEST_FOLDER%/present.txt", true},
        {"  %AMBREL_TEST_FOLDER%/present.txt", true},
        {"%AMBREL_TEST_FOLDER%/missing.txt", false},
        {"%AMBREL_TEST_UNSET_VARIABLE%/present.txt", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileExists(c.path), c.expected) << c.path;
        EXPECT_EQ(fileExists(c.path.c_str()), c.expected) << c.path;
    }
    // The cast picks the const char* overload, which takes null as a path that does not exist.
    EXPECT_FALSE(fileExists(static_cast<const char*>(nullptr)));
}

// Only the last folder of the path may be made: "newfolder/new.txt" works with "newfolder"
// missing, while "missing/parent/new.txt" needs two new levels and fails. A doubled slash counts
// as one, and a folder at the path is no substitute for a file.
TEST_F(FileUtilitiesTest, EnsureFileExistsCreatesOneFolderLevelAndAnEmptyFile) {
    writeTextFile(at("existing.txt"), "keep me");
    fs::create_directory(at("folder"));
    setenv("AMBREL_TEST_FOLDER", dir.c_str(), 1);
    const struct {
        std::string path;
        bool expected;
        std::string created; // the file that must exist afterwards, empty unless noted
    } cases[] = {
        {"", false, ""},
        {at("existing.txt"), true, ""},
        {at("new.txt"), true, at("new.txt")},
        {at("newfolder/new.txt"), true, at("newfolder/new.txt")},
        {at("newfolder2//new.txt"), true, at("newfolder2/new.txt")},
        {at("missing/parent/new.txt"), false, ""},
        {"%AMBREL_TEST_FOLDER%/expanded.txt", true, at("expanded.txt")},
        {"%AMBREL_TEST_UNSET_VARIABLE%/x.txt", false, ""},
        {at("folder"), false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ensureFileExists(c.path), c.expected) << c.path;
        if (!c.created.empty()) {
            EXPECT_TRUE(fs::is_regular_file(c.created)) << c.created;
            EXPECT_EQ(fs::file_size(c.created), 0u) << c.created;
        }
    }
    // An existing file passes the check without being truncated.
    EXPECT_EQ(readFile(at("existing.txt")), "keep me");
    // The refused path with two missing levels must not leave its first level behind.
    EXPECT_FALSE(fs::exists(at("missing")));

    // A bare name is accepted without creating anything.
    const std::string bare = "ambrel-bare-name-" + std::to_string(getpid()) + ".txt";
    // The name is relative to the working directory, outside the test folder. The process id in it
    // keeps a file of another run from disturbing the check.
    EXPECT_TRUE(ensureFileExists(bare));
    EXPECT_FALSE(fs::exists(bare));
}

TEST_F(FileUtilitiesTest, EnsureFileExistsRefusesPipes) {
    // Opening a pipe for writing normally blocks until a reader appears, and there is none here,
    // so the refusal has to come without such a wait.
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
    EXPECT_FALSE(ensureFileExists(at("pipe")));
}

// A log file is made private to its user, and what another user put at its path is not taken.
TEST_F(FileUtilitiesTest, EnsureFileExistsMakesAPrivateFileAndRefusesLinksAndOthersFiles) {
    ASSERT_TRUE(ensureFileExists(at("log.txt")));
    struct stat info {};
    ASSERT_EQ(stat(at("log.txt").c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    writeTextFile(at("victim.txt"), "keep me");
    fs::create_symlink(at("victim.txt"), at("link.txt"));
    fs::create_symlink(at("nowhere.txt"), at("dangling.txt"));
    EXPECT_FALSE(ensureFileExists(at("link.txt")));
    EXPECT_FALSE(ensureFileExists(at("dangling.txt")));
    // An ordinary creating open through the dangling link would have made this target, so its
    // absence shows that the link was not followed.
    EXPECT_FALSE(fs::exists(at("nowhere.txt")));
    EXPECT_EQ(readFile(at("victim.txt")), "keep me");
    // Only root may give a file away, so this part runs only then. The file is empty and writable
    // for root, which leaves its owner as the reason for the refusal.
    if (geteuid() == 0) {
        writeTextFile(at("theirs.txt"), "");
        ASSERT_EQ(chown(at("theirs.txt").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(ensureFileExists(at("theirs.txt")));
    }
}

TEST_F(FileUtilitiesTest, PathParts) {
    // A folder of 300 characters must come back whole, not shortened to a smaller fixed size.
    const std::string longFolder = "/" + std::string(300, 'f');
    // A slash at the very end stays with the name: "a/b/" splits into "b/" and "a/b", so the name
    // is not empty. The root is both its own name and its own folder, and a path without a slash
    // has an empty folder.
    const struct {
        std::string path;
        std::string name;
        std::string folder;
    } cases[] = {
        {"/a/b/c.txt", "c.txt", "/a/b"},
        {"a/b", "b", "a"},
        {"a/b/", "b/", "a/b"},
        {"/a", "a", "/"},
        {"/", "/", "/"},
        {"name", "name", ""},
        {"", "", ""},
        {longFolder + "/file", "file", longFolder},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileNameOfPath(c.path), c.name) << c.path;
        EXPECT_EQ(fileNameOfPath(c.path.c_str()), c.name) << c.path;
        EXPECT_EQ(directoryOfPath(c.path), c.folder) << c.path;
        EXPECT_EQ(directoryOfPath(c.path.c_str()), c.folder) << c.path;
    }
    EXPECT_EQ(fileNameOfPath(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(directoryOfPath(static_cast<const char*>(nullptr)), "");
    // One character above the limit gives an empty result instead of a shortened one.
    const std::string tooLong(kMaxPathLength + 1, 'x');
    EXPECT_EQ(fileNameOfPath(tooLong), "");
    EXPECT_EQ(directoryOfPath("/" + tooLong), "");
}

TEST_F(FileUtilitiesTest, JoinPathNeverCutsAndFailsOnlyBeyondTheSystemLimit) {
    const std::string folder300(300, 'd');
    // Two below the limit leaves room for the slash and a single character: (kMaxPathLength - 2) +
    // 1 + 1 is the limit itself.
    const std::string almost(kMaxPathLength - 2, 'd');
    // A slash is added only where one is needed: "/a/" gets no second one and an empty folder gets
    // none at all. An empty name still gets the slash, giving "/a/".
    const struct {
        std::string folder;
        std::string name;
        std::string expected;
    } cases[] = {
        {"/a", "b", "/a/b"},
        {"/a/", "b", "/a/b"},
        {"", "b", "b"},
        {"/a", "", "/a/"},
        {folder300, "name.txt", folder300 + "/name.txt"},
        {almost, "x", almost + "/x"}, // exactly kMaxPathLength
        {almost, "xy", ""},           // one more
    };
    for (const auto& c : cases) {
        // Prints the folder's length, as the folder itself can run to the full path limit.
        EXPECT_EQ(joinPath(c.folder, c.name), c.expected) << c.folder.size() << " " << c.name;
        EXPECT_EQ(joinPath(c.folder.c_str(), c.name.c_str()), c.expected) << c.folder.size() << " " << c.name;
    }
    // A null folder acts like an empty one, so the name comes back alone.
    EXPECT_EQ(joinPath(nullptr, "b"), "b");
    // A std::string and a literal may be mixed in one call.
    EXPECT_EQ(joinPath(std::string("/a"), "b"), "/a/b");
}

TEST_F(FileUtilitiesTest, GetFileSize) {
    writeTextFile(at("sized"), std::string(1234, 's'));
    writeTextFile(at("empty"), "");
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
    // Only regular files have a size here. A result of 0 therefore does not tell an empty file
    // from a missing one, a folder or a pipe.
    const struct {
        std::string path;
        std::uint64_t expected;
    } cases[] = {
        {at("sized"), 1234}, {at("empty"), 0}, {at("missing"), 0}, {dir, 0}, {at("pipe"), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getFileSize(c.path), c.expected) << c.path;
}

TEST_F(FileUtilitiesTest, CompareFiles) {
    const std::string big(200000, 'b');
    std::string bigChanged = big;
    // Byte 70000 lies beyond the first 65536, so the difference is found only if the comparison
    // carries on into later parts of the file.
    bigChanged[70000] = 'c';
    // For files of equal size the result is the index of the first differing byte, as in "abcdeX"
    // against "abcdeY", which gives 5. Index 0 would look like equality and so has its own
    // constant. Files of different size give 1, the same value as a difference at index 1, so
    // callers cannot tell these two apart.
    const struct {
        std::string first;
        std::string second;
        int expected;
    } cases[] = {
        {"same content", "same content", 0},
        {"", "", 0},
        {big, big, 0},
        {"short", "longer", 1},
        {"xbc", "abc", kFilesDifferInFirstByte},
        {"abcdeX", "abcdeY", 5},
        {"aX", "aY", 1},
        {big, bigChanged, 70000},
    };
    for (const auto& c : cases) {
        writeTextFile(at("one"), c.first);
        writeTextFile(at("two"), c.second);
        EXPECT_EQ(compareFiles(at("one"), at("two")), c.expected) << c.first.substr(0, 10);
    }
    // One unreadable side is enough, in either position, and two missing files do not count as
    // equal.
    EXPECT_EQ(compareFiles(at("one"), at("missing")), kFileUnreadable);
    EXPECT_EQ(compareFiles(at("missing"), at("one")), kFileUnreadable);
    EXPECT_EQ(compareFiles(at("missing"), at("missing")), kFileUnreadable);
    EXPECT_EQ(compareFiles(dir, dir), kFileUnreadable);
}

TEST_F(FileUtilitiesTest, ListFilesRecursiveGoesDepthFirstInNameOrder) {
    for (const char* name :
         {"tree/b.txt", "tree/a/z.txt", "tree/a/deep/y.txt", "tree/c/x.txt", "outside/o.txt"})
        writeTextFile(at(name), name);
    fs::create_directory(at("tree/empty"));
    // The link to a folder is listed as an entry of its own but not entered, so "o.txt" must not
    // appear. The empty folder adds nothing to the list.
    fs::create_directory_symlink(at("outside"), at("tree/link"));

    std::vector<std::string> files{"already listed"};
    // The result is the length of the whole list, not the number of entries added: one was there
    // before and five are new, which makes 6.
    EXPECT_EQ(listFilesRecursive(at("tree"), files), 6u);
    // Files and folders are sorted together by name, and a folder's content takes the folder's
    // place. So "a" comes before "b.txt", and inside it "deep" before "z.txt".
    const std::vector<std::string> expected{
        "already listed", at("tree/a/deep/y.txt"), at("tree/a/z.txt"),
        at("tree/b.txt"), at("tree/c/x.txt"),      at("tree/link"),
    };
    EXPECT_EQ(files, expected);

    std::vector<std::string> none;
    EXPECT_EQ(listFilesRecursive(at("missing"), none), 0u);
}

TEST_F(FileUtilitiesTest, DeleteDirectoryContentsKeepsTheFolderAndNeverFollowsLinks) {
    for (const char* name : {"tree/a.txt", "tree/sub/b.txt", "tree/sub/deeper/c.txt", "outside/keep.txt"})
        writeTextFile(at(name), "x");
    fs::create_directory_symlink(at("outside"), at("tree/sub/link"));
    fs::create_directory_symlink(at("outside"), at("linked-tree"));

    // A link given as the folder itself is refused, and the content of its target stays.
    EXPECT_FALSE(deleteDirectoryContents(at("linked-tree")));
    EXPECT_TRUE(fs::exists(at("outside/keep.txt")));

    // A link found inside the tree is removed as an entry, so the call succeeds while the folder
    // it points to keeps its file.
    EXPECT_TRUE(deleteDirectoryContents(at("tree")));
    EXPECT_TRUE(fs::is_directory(at("tree")));
    EXPECT_TRUE(fs::is_empty(at("tree")));
    EXPECT_TRUE(fs::exists(at("outside/keep.txt")));
}

TEST_F(FileUtilitiesTest, RemoveDirectoryTree) {
    writeTextFile(at("tree/sub/file"), "x");
    writeTextFile(at("plain-file"), "x");
    fs::create_directory_symlink(at("tree"), at("link"));

    // A link given as the tree is removed and counts as success, whereas deleteDirectoryContents
    // refuses one.
    EXPECT_TRUE(removeDirectoryTree(at("link")));
    // symlink_status looks at the link itself, so a link left behind would be noticed whatever its
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(at("link"))));
    EXPECT_TRUE(fs::exists(at("tree/sub/file"))) << "a link's target is not the tree to remove";

    EXPECT_TRUE(removeDirectoryTree(at("tree").c_str()));
    EXPECT_FALSE(fs::exists(at("tree")));
    // The tree is already gone by now, and a missing folder is a failure, not a success with
    // nothing to do.
    EXPECT_FALSE(removeDirectoryTree(at("tree")));
    EXPECT_FALSE(removeDirectoryTree(at("plain-file")));
    EXPECT_TRUE(fs::exists(at("plain-file")));
    EXPECT_FALSE(removeDirectoryTree(static_cast<const char*>(nullptr)));
}

TEST_F(FileUtilitiesTest, CompareDirectoryTrees) {
    struct Tree {
        std::vector<std::pair<std::string, std::string>> files;
    };
    // Files are paired by name alone, whatever folder they are in, so "a/x" matches "x". Negative
    // results are about the trees: -2 when the first has fewer files, -3 when it has more. Other
    // results are those of compareFiles, so "abc" against "abX" gives 2.
    const struct {
        const char* what;
        Tree first;
        Tree second;
        int expected;
    } cases[] = {
        {"both empty", {}, {}, 0},
        {"same files in other folders", {{{"a/x", "1"}, {"y", "22"}}}, {{{"x", "1"}, {"b/y", "22"}}}, 0},
        {"fewer", {{{"x", "1"}}}, {{{"x", "1"}, {"y", "2"}}}, -2},
        {"more", {{{"x", "1"}, {"y", "2"}}}, {{{"x", "1"}}}, -3},
        {"content differs at first byte", {{{"x", "abc"}}}, {{{"x", "xbc"}}}, kFilesDifferInFirstByte},
        {"content differs later", {{{"x", "abc"}}}, {{{"x", "abX"}}}, 2},
        {"size differs", {{{"x", "abc"}}}, {{{"x", "ab"}}}, 1},
        // Without a file of the same name, the second tree's last file stands in.
        {"unmatched name uses the last file", {{{"a", "1"}, {"q", "2"}}}, {{{"a", "1"}, {"z", "2"}}}, 0},
        {"unmatched name that differs",
         {{{"a", "1"}, {"q", "3"}}},
         {{{"a", "1"}, {"z", "2"}}},
         kFilesDifferInFirstByte},
    };
    // Each case gets folders with its own number, so files of earlier cases do not change the
    // counts.
    int round = 0;
    for (const auto& c : cases) {
        const std::string first = at("first" + std::to_string(round));
        const std::string second = at("second" + std::to_string(round));
        ++round;
        fs::create_directories(first);
        fs::create_directories(second);
        for (const auto& [name, content] : c.first.files)
            writeTextFile(first + "/" + name, content);
        for (const auto& [name, content] : c.second.files)
            writeTextFile(second + "/" + name, content);
        EXPECT_EQ(compareDirectoryTrees(first, second), c.expected) << c.what;
    }
    // A missing folder on either side gives -1, unlike an empty one, which can equal another empty
    // one.
    EXPECT_EQ(compareDirectoryTrees(at("missing"), dir), -1);
    EXPECT_EQ(compareDirectoryTrees(dir, at("missing")), -1);
}

} // namespace
