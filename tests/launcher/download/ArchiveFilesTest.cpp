// The archive's copy in memory, reading the kept archive and installing a verified one, with links,
// folders and pipes planted at the archive's name.
#include "launcher/download/ArchiveCopy.h"
#include "launcher/download/InstallArchive.h"
#include "launcher/download/LocalArchive.h"

#include "platform/files/Paths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

// Follows an archive through its stages: bytes are appended to an ArchiveCopy, seal() fixes them
// and gives their MD5 digest, and installArchive writes the sealed copy into a folder.
// readLocalArchive goes the other way and fills a copy from a kept file. The order matters, as a
// copy has no path before it is sealed and an unsealed one is not installed. Small helpers read
// and write whole files in binary, so that contents and digests can be compared byte for byte.
std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

platform::Md5Digest digestOf(const std::string& text) {
    platform::Md5Digest digest{};
    platform::md5(text.data(), text.size(), digest);
    return digest;
}

// Lists every entry, including names that begin with a dot, so a leftover temporary file shows.
// The iterator has no fixed order, hence the sort before lists are compared.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class ArchiveFilesTest : public testing::Test {
protected:
    std::string folder = platform::Paths::privateTempFolder();
    std::string outside = platform::Paths::root() + "/outside";
    std::string bytes = std::string("PK\3\4 archive ") + std::string(70000, 'z');

    void SetUp() override { writeText(outside, "not to be touched"); }
};

TEST_F(ArchiveFilesTest, ASealedCopyHashesWhatItHoldsAndCanNoLongerChange) {
    ArchiveCopy copy;
    // Appended in two unequal pieces, so the digest has to cover everything gathered and not just
    // the last call.
    ASSERT_TRUE(copy.append(bytes.data(), 10));
    ASSERT_TRUE(copy.append(bytes.data() + 10, bytes.size() - 10));
    EXPECT_EQ(copy.path(), "") << "no name before it is sealed";
    EXPECT_EQ(copy.seal(), digestOf(bytes));
    EXPECT_EQ(contentsOf(copy.path()), bytes);
    EXPECT_FALSE(copy.append("x", 1));
    // The seal holds for the memory file itself and not only for append(): writing through the
    // copy's own descriptor fails too.
    EXPECT_EQ(::pwrite(copy.descriptor(), "x", 1, 0), -1);
    // Opening for writing still succeeds; it is the write and the truncation that are refused.
    const int reopened = ::open(copy.path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(reopened, 0);
    EXPECT_EQ(::write(reopened, "x", 1), -1) << "nor through a new descriptor";
    EXPECT_EQ(::ftruncate(reopened, 0), -1);
    ::close(reopened);
    EXPECT_EQ(contentsOf(copy.path()), bytes);
    EXPECT_FALSE(copy.seal()) << "sealed once";
}

TEST_F(ArchiveFilesTest, ACopyPastTheLimitFailsForGood) {
    ArchiveCopy copy;
    // The 2 bytes held here and the kLargestArchive - 1 asked for next add up to one more than the
    // limit, though neither piece exceeds it alone.
    ASSERT_TRUE(copy.append("ab", 2));
    // The length is checked before a byte is read.
    EXPECT_FALSE(copy.append(bytes.data(), ArchiveCopy::kLargestArchive - 1));
    // This byte would fit beside the 2 already held; it is refused because the earlier overflow
    // leaves the copy failed.
    EXPECT_FALSE(copy.append("c", 1));
    EXPECT_FALSE(copy.seal());
}

TEST_F(ArchiveFilesTest, OnlyARegularFileOfTheUsersOwnIsRead) {
    writeText(folder + "/Plain.exe", bytes);
    fs::create_symlink(folder + "/Plain.exe", folder + "/Link.exe");
    fs::create_directory(folder + "/Folder.exe");
    // Opening a pipe for reading normally blocks until a writer appears, so a reader that did not
    // guard against this would hang here.
    ASSERT_EQ(::mkfifo((folder + "/Pipe.exe").c_str(), 0600), 0);
    writeText(folder + "/Foreign.exe", bytes);
    // The contents equal those of Plain.exe, so the owner is the only reason for the different
    // outcome.
    ASSERT_EQ(::chown((folder + "/Foreign.exe").c_str(), 65534, 65534), 0) << "tests run as root";
    const struct {
        const char* name;
        LocalArchive expected;
    } cases[] = {
        {"Plain.exe", LocalArchive::Read},   {"Missing.exe", LocalArchive::Missing},
        {"Link.exe", LocalArchive::Missing}, {"Folder.exe", LocalArchive::Missing},
        {"Pipe.exe", LocalArchive::Missing}, {"Foreign.exe", LocalArchive::Missing},
    };
    for (const auto& entry : cases) {
        ArchiveCopy copy;
        platform::Md5Digest digest{};
        // A link, folder, pipe or foreign file gives the same answer as an absent one, so the
        // caller has a single case to handle.
        EXPECT_EQ(readLocalArchive(folder, entry.name, copy, digest), entry.expected) << entry.name;
        EXPECT_EQ(copy.sealed(), entry.expected == LocalArchive::Read) << entry.name;
        if (entry.expected == LocalArchive::Read) {
            EXPECT_EQ(digest, digestOf(bytes));
            EXPECT_EQ(contentsOf(copy.path()), bytes);
        }
    }
}

TEST_F(ArchiveFilesTest, InstallingReplacesALinkAtTheNameWithoutFollowingIt) {
    // The link leads to a file with known text; writing through it would change that text, which
    // is compared after the install.
    fs::create_symlink(outside, folder + "/Probex.exe");
    ArchiveCopy copy;
    ASSERT_TRUE(copy.append(bytes.data(), bytes.size()));
    ASSERT_TRUE(copy.seal());
    ASSERT_TRUE(installArchive(copy, folder, "Probex.exe"));
    EXPECT_FALSE(fs::is_symlink(folder + "/Probex.exe"));
    EXPECT_EQ(contentsOf(folder + "/Probex.exe"), bytes);
    EXPECT_EQ(contentsOf(outside), "not to be touched");
    EXPECT_EQ(fs::status(folder + "/Probex.exe").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"Probex.exe"}) << "no temporary file stays";
}

TEST_F(ArchiveFilesTest, AnArchiveThatCannotBeInstalledLeavesNothing) {
    fs::create_directory(folder + "/Probex.exe");
    // An empty folder could be removed with a plain rmdir; the file inside keeps it in the way.
    writeText(folder + "/Probex.exe/inside", "x");
    ArchiveCopy copy;
    ASSERT_TRUE(copy.append(bytes.data(), bytes.size()));
    EXPECT_FALSE(installArchive(copy, folder, "Probex.exe")) << "not sealed";
    ASSERT_TRUE(copy.seal());
    EXPECT_FALSE(installArchive(copy, folder, "Probex.exe")) << "a folder holds the name";
    // Only the planted folder is listed, so the failed install left no temporary file behind.
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"Probex.exe"});
    EXPECT_TRUE(fs::is_directory(folder + "/Probex.exe"));
}

} // namespace
