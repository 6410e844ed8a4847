// test-label: unit
// The spill file: nameless in the user's private folder on disk (the runtime folder only when that
// cannot be had), owner-only, first in first out, and it refuses a private folder that others can
// reach.
#include "platform/files/SpillFile.h"
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "fixtures/process/ScopedVariable.h"
#include "platform/files/Paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Each byte depends on its offset in the whole stream, not in the piece, so pieces made one by one
// join up to pattern(total, 0). The division by 241 breaks the cycle of 256 that the factor 13
// alone would give: offset 0 yields 0, while offset 256 yields 3328 + 1, which is 1 as a byte. A
// block given back from the wrong place therefore shows up in the comparison.
Bytes pattern(size_t size, size_t from) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>((from + i) * 13 + (from + i) / 241);
    return out;
}

// The descriptor's target as /proc shows it, and its mode, for the one spill file open.
struct OpenSpill {
    std::string target;
    mode_t mode = 0;
};

// Walks this process's own descriptors and keeps those whose link text starts with the folder. It
// is a plain prefix match, so a sibling such as "/run2" would also count for "/run". Descriptors
// whose link cannot be read are skipped.
std::vector<OpenSpill> openFilesBelow(const std::string& folder) {
    std::vector<OpenSpill> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (error || target.rfind(folder, 0) != 0)
            continue;
        // stat goes through the /proc link to the open file itself, so the mode can be had even
        // when the file no longer has a name.
        struct stat status {};
        if (::stat(entry.path().c_str(), &status) == 0)
            found.push_back({target, status.st_mode & 0777});
    }
    return found;
}

// Every round appends a little over 100000 bytes and takes at most 70000, so at least 30000 more
// stay behind each time and the file is still in use when its descriptor is examined. The 40
// rounds append 4000780 bytes in all.
TEST(SpillFile, GivesBackWhatItTookInOrderFromAFileNobodyCanOpen) {
    ScopedAmbrelRoot root;
    const std::string folder = platform::Paths::privateSpillFolder();
    platform::SpillFile file;
    uint32_t error = 0;
    size_t appended = 0;
    size_t taken = 0;
    Bytes out;
    for (int round = 0; round < 40; ++round) {
        // The size grows by one byte each round, so the ends of the appends keep shifting against
        // the 70000-byte takes.
        const Bytes in = pattern(100 * 1000 + round, appended);
        ASSERT_TRUE(file.append(in.data(), in.size(), error)) << error;
        appended += in.size();
        Bytes chunk(70 * 1000);
        const int64_t got = file.take(chunk.data(), chunk.size(), error);
        ASSERT_GT(got, 0);
        out.insert(out.end(), chunk.begin(), chunk.begin() + got);
        taken += static_cast<size_t>(got);
        EXPECT_EQ(file.size(), appended - taken);
    }
    // This must come before the drain and clear() below, while the file still holds bytes and its
    // descriptor is open.
    const std::vector<OpenSpill> open = openFilesBelow(folder);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_NE(open[0].target.find("(deleted)"), std::string::npos) << open[0].target;
    EXPECT_EQ(open[0].mode, 0600u);
    // One descriptor is open below the folder, yet the folder lists nothing: the file has no name
    // by which it could be opened.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    // A take may give less than was asked for, so the loop goes on until one returns 0, which
    // means empty; a negative result would be a failure.
    for (;;) {
        Bytes chunk(1 << 20);
        const int64_t got = file.take(chunk.data(), chunk.size(), error);
        ASSERT_GE(got, 0);
        if (got == 0)
            break;
        out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    }
    EXPECT_TRUE(out == pattern(appended, 0));
    file.clear();
    EXPECT_TRUE(openFilesBelow(folder).empty());
}

// Mixes the two forms of append: 1000 bytes from one buffer, then the other 69000 as three pieces
// starting at 1000, 24000 and 47000. A single take must return all 70000 across both appends.
TEST(SpillFile, TakesPiecesAsOneAppendInTheirOrder) {
    ScopedAmbrelRoot root;
    platform::SpillFile file;
    uint32_t error = 0;
    const Bytes all = pattern(70000, 0);
    ASSERT_TRUE(file.append(all.data(), 1000, error)) << error;
    std::vector<iovec> pieces;
    for (size_t at = 1000; at < all.size(); at += 23000)
        pieces.push_back(
            iovec{const_cast<uint8_t*>(all.data()) + at, std::min<size_t>(23000, all.size() - at)});
    // The second argument counts the pieces here, not their bytes.
    ASSERT_TRUE(file.append(pieces.data(), pieces.size(), error)) << error;
    EXPECT_EQ(file.size(), all.size());
    Bytes out(all.size());
    ASSERT_EQ(file.take(out.data(), out.size(), error), static_cast<int64_t>(all.size()));
    EXPECT_TRUE(out == all);
}

// A reader that took bytes and cannot write them hands them back; they come out first again, even
// after megabytes were taken before them (and their space given back).
TEST(SpillFile, PutsBackTheBytesLastTakenUntilItEmpties) {
    ScopedAmbrelRoot root;
    platform::SpillFile file;
    uint32_t error = 0;
    const Bytes all = pattern(5 << 20, 0);
    ASSERT_TRUE(file.append(all.data(), all.size(), error)) << error;
    // Takes of exactly kPutBackBytes make the last take as large as the most that may be put back.
    Bytes out(platform::SpillFile::kPutBackBytes);
    size_t at = 0;
    for (; at < (3u << 20); at += out.size())
        ASSERT_EQ(file.take(out.data(), out.size(), error), static_cast<int64_t>(out.size()));
    // Far more than this has been taken in all, but only the last kPutBackBytes can come back. The
    // refusal must leave the file as it was, as the size check after the next call shows.
    EXPECT_FALSE(file.putBack(out.size() + 1)) << "more than a take may put back";
    ASSERT_TRUE(file.putBack(1000));
    EXPECT_EQ(file.size(), all.size() - at + 1000);
    Bytes again(file.size());
    ASSERT_EQ(file.take(again.data(), again.size(), error), static_cast<int64_t>(again.size()));
    // The 1000 bytes put back come first, so the rest starts at at - 1000 in the original and runs
    // to its end.
    EXPECT_TRUE(std::equal(again.begin(), again.end(), all.begin() + static_cast<std::ptrdiff_t>(at - 1000)));
    EXPECT_FALSE(file.putBack(1)) << "emptied: the bytes are gone";
}

// Putting back more than was taken would hand out bytes before the file's front.
TEST(SpillFile, PutsBackNoMoreThanWasTaken) {
    ScopedAmbrelRoot root;
    platform::SpillFile file;
    uint32_t error = 0;
    const Bytes all = pattern(1000, 0);
    ASSERT_TRUE(file.append(all.data(), all.size(), error)) << error;
    Bytes out(100);
    ASSERT_EQ(file.take(out.data(), out.size(), error), 100);
    // Only 100 bytes were taken, so 101 is refused whole rather than cut down to 100, and the size
    // stays at 900.
    EXPECT_FALSE(file.putBack(101));
    EXPECT_EQ(file.size(), 900u);
    ASSERT_TRUE(file.putBack(100));
    Bytes again(file.size());
    ASSERT_EQ(file.take(again.data(), again.size(), error), 1000);
    EXPECT_TRUE(again == all);
}

TEST(SpillFile, SpillsToTheCacheFolderNotToTheRuntimeFolder) {
    ScopedAmbrelRoot root;
    const std::string home = root.path() + "/home";
    const std::string runtime = root.path() + "/run";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(runtime);
    ScopedVariable homeVariable("HOME", home.c_str());
    ScopedVariable runtimeVariable("XDG_RUNTIME_DIR", runtime.c_str());
    ScopedVariable cacheVariable("XDG_CACHE_HOME", nullptr);
    // With AMBREL_ROOT unset the folders follow HOME and the XDG variables set above, so both
    // candidates exist here and the choice between them can be seen.
    ScopedVariable noRoot("AMBREL_ROOT", nullptr);
    const std::string cache = home + "/.cache/ambrel";
    EXPECT_EQ(platform::Paths::privateSpillFolder(), cache);
    platform::SpillFile file;
    uint32_t error = 0;
    const uint8_t byte = 1;
    ASSERT_TRUE(file.append(&byte, 1, error)) << error;
    EXPECT_EQ(openFilesBelow(cache).size(), 1u);
    EXPECT_TRUE(openFilesBelow(runtime).empty());
    struct stat info {};
    ASSERT_EQ(lstat(cache.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(SpillFile, TheRuntimeFolderTakesTheSpillWhenTheCacheFolderIsRefused) {
    ScopedAmbrelRoot root;
    // Asking for the path also makes the folder, so chmod has something to open up. Mode 0777 is
    // what gets it refused.
    ASSERT_EQ(::chmod(platform::Paths::privateSpillFolder().c_str(), 0777), 0);
    platform::SpillFile file;
    uint32_t error = 0;
    const uint8_t byte = 1;
    ASSERT_TRUE(file.append(&byte, 1, error)) << error;
    EXPECT_EQ(openFilesBelow(platform::Paths::privateTempFolder()).size(), 1u);
}

TEST(SpillFile, RefusesPrivateFoldersOthersCanReach) {
    ScopedAmbrelRoot root;
    ASSERT_EQ(::chmod(platform::Paths::privateSpillFolder().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(platform::Paths::privateTempFolder().c_str(), 0777), 0);
    platform::SpillFile file;
    uint32_t error = 0;
    const uint8_t byte = 1;
    EXPECT_FALSE(file.append(&byte, 1, error));
    // error started at 0, so a value here was set by the failed append; nothing may count as
    // stored either.
    EXPECT_NE(error, 0u);
    EXPECT_EQ(file.size(), 0u);
}

} // namespace
