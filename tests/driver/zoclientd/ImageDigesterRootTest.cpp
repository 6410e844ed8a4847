// test-label: root
#include "driver/zoclientd/control/ImageDigester.h"
#include "driver/zoclientd/control/ProcessImageReader.h"

#include "base/system/FileDigest.h"
#include "fixtures/driver/zoclientd/RedirectionState.h"
#include "fixtures/driver/zoclientd/RelayPeers.h"
#include "platform/process/Process.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

constexpr uid_t DIGESTER_OWNER = 4251;
constexpr uid_t DIGESTER_SOMEONE_ELSE = 4252;
// 64 MiB, 67108864 bytes. The cast comes before the shift so that the shift is done in 64 bits.
constexpr uint64_t DIGESTER_MAX_BYTES = uint64_t{64} << 20;

// Prepares three copies of a sleeping program that differ in who may reach them and in size, and
// runs them as an unprivileged owner. Processes recorded in children are ended in TearDown, so a
// test may stop at a failed assertion without cleaning up itself.
class ImageDigesterRoot : public testing::Test {
protected:
    void SetUp() override {
        // Changing owners and forking as another user both need root. The skip returns from SetUp,
        // so neither the copies nor the test body are reached.
        if (geteuid() != 0)
            GTEST_SKIP() << "running programs as other users needs root";
        const fs::path root = std::getenv("AMBREL_ROOT");
        // Search permission on the root folder lets the unprivileged owner reach the copies below
        // it; adding the bit leaves the folder's other permissions alone.
        fs::permissions(root, fs::perms::others_exec, fs::perm_options::add);
        // Symbolic links are resolved because the tests compare paths for equality with the one
        // reported for the running process, which names the real file.
        sleepProgram = fs::canonical(platform::findProgram("sleep"));
        ASSERT_FALSE(sleepProgram.empty());
        privateCopy = copyInto(root / "private", fs::perms::owner_all, sleepProgram);
        openCopy =
            copyInto(root / "open", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec,
                     sleepProgram);
        largeCopy =
            copyInto(root / "large", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec,
                     sleepProgram);
        // One byte past the bound, 67108865 bytes. The added tail is zeros outside what the
        // program's headers describe, so the copy still runs.
        fs::resize_file(largeCopy, DIGESTER_MAX_BYTES + 1);
    }
    void TearDown() override {
        for (const pid_t child : children) {
            // Killed first, so that collecting the exit code does not have to wait out the
            // program's 60 seconds.
            kill(child, SIGKILL);
            drivertest::exitCodeOf(child);
        }
    }

    // A copy of the program, mode 0755 and owned by the owner, in a folder of that mode and owner.
    static fs::path copyInto(const fs::path& folder, fs::perms mode, const fs::path& program) {
        fs::create_directories(folder);
        const fs::path copy = folder / program.filename();
        // Throws if the copy already exists, so each call within a test needs a folder of its own.
        fs::copy_file(program, copy);
        // The file itself is readable by everyone; only the folder's mode decides whether another
        // user can get to it.
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(folder, mode);
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(chown(folder.c_str(), DIGESTER_OWNER, DIGESTER_OWNER), 0);
        EXPECT_EQ(chown(copy.c_str(), DIGESTER_OWNER, DIGESTER_OWNER), 0);
        return copy;
    }

    // The owner runs the program until the test ends.
    pid_t run(const fs::path& program) {
        const std::string path = program.string();
        const pid_t child = drivertest::forkAs(DIGESTER_OWNER, DIGESTER_OWNER, [&] {
            // execl returns only when it fails, and the child then ends with 127. The cast gives
            // the variable argument list a terminator of pointer type.
            execl(path.c_str(), path.c_str(), "60", static_cast<char*>(nullptr));
            return 127;
        });
        children.push_back(child);
        return child;
    }

    // The image the digester gives root of the process, once the process runs that program.
    zoclientd::ImageDigester::Outcome readOnceRunning(zoclientd::ImageDigester& digester, pid_t process,
                                                      const fs::path& program) {
        // Between fork and exec the child still runs the test's own binary, so asking earlier
        // could give that image instead. A timeout is recorded as a failure, but the read goes
        // ahead.
        EXPECT_TRUE(drivertest::holdsWithin(
            [&] { return platform::executablePath(process) == program.string(); }, std::chrono::seconds(20)));
        return digester.take(digester.ask(static_cast<uint32_t>(process), 0),
                             std::chrono::steady_clock::now() + std::chrono::seconds(20));
    }

    fs::path sleepProgram;
    fs::path privateCopy;
    fs::path openCopy;
    fs::path largeCopy;
    std::vector<pid_t> children;
};

// The image goes to whoever could read it himself, and a file past the bound is not read.
TEST_F(ImageDigesterRoot, AnImageIsShownOnlyToWhomCouldReadItAndReadOnlyWithinItsBound) {
    zoclientd::ImageDigester digester(
        zoclientd::ImageDigester::Limits{DIGESTER_MAX_BYTES, std::chrono::seconds(10)});
    const pid_t ownPrivate = run(privateCopy);
    const pid_t ownOpen = run(openCopy);
    const pid_t ownLarge = run(largeCopy);
    ASSERT_GT(ownPrivate, 0);
    ASSERT_GT(ownOpen, 0);
    ASSERT_GT(ownLarge, 0);
    // The private and open copies have the same bytes as the original, so one digest serves both.
    // The enlarged copy never gets as far as the comparison.
    const std::string digest = computeFileMd5Hex(sleepProgram.c_str(), false);
    const struct {
        const char* name;
        pid_t process;
        fs::path program;
        uid_t viewer;
        bool shown;
    } cases[] = {
        {"a private program to its own user", ownPrivate, privateCopy, DIGESTER_OWNER, true},
        {"a private program to root", ownPrivate, privateCopy, 0, true},
        {"a private program to another user", ownPrivate, privateCopy, DIGESTER_SOMEONE_ELSE, false},
        {"a program open to all to another user", ownOpen, openCopy, DIGESTER_SOMEONE_ELSE, true},
        {"a program larger than the bound", ownLarge, largeCopy, 0, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // The child may not have reached its program yet.
        ASSERT_TRUE(drivertest::holdsWithin(
            [&] { return platform::executablePath(each.process) == each.program.string(); },
            std::chrono::seconds(20)));
        const zoclientd::ImageDigester::Outcome outcome =
            digester.take(digester.ask(static_cast<uint32_t>(each.process), each.viewer),
                          std::chrono::steady_clock::now() + std::chrono::seconds(20));
        // A refusal is also a finished request, one without an image. Checking done first keeps a
        // request that merely ran out of time from passing as refused.
        ASSERT_TRUE(outcome.done);
        EXPECT_EQ(outcome.image.has_value(), each.shown);
        if (outcome.image && each.shown) {
            EXPECT_EQ(outcome.image->path, each.program.string());
            EXPECT_EQ(outcome.image->md5, digest);
        }
    }
}

} // namespace

namespace {

// The digest kept for a program answers only while the process runs that very file: one that runs
// another program since (the same process, pid and start time) is read again.
TEST_F(ImageDigesterRoot, AProcessThatRunsAnotherProgramSinceIsReadAgain) {
    const fs::path root = std::getenv("AMBREL_ROOT");
    const fs::path shell =
        copyInto(root / "shell", fs::perms::owner_all, fs::canonical(platform::findProgram("sh")));
    const fs::path other = copyInto(root / "other", fs::perms::owner_all, sleepProgram);
    // The extra 4096 bytes leave the program runnable but change its digest, so the file differs
    // from the original in more than its path.
    fs::resize_file(other, fs::file_size(other) + 4096);
    int line[2];
    // Close-on-exec drops the child's copies of both pipe ends when the shell starts; the
    // descriptor that dup2 puts on standard input does not inherit the flag and stays open.
    ASSERT_EQ(pipe2(line, O_CLOEXEC), 0);
    const std::string shellPath = shell.string();
    // The shell blocks in read until the test writes a line, then exec replaces it within the same
    // process, so the pid and start time stay as they were.
    const std::string script = "read go; exec " + other.string() + " 60";
    const pid_t child = drivertest::forkAs(DIGESTER_OWNER, DIGESTER_OWNER, [&] {
        dup2(line[0], 0);
        execl(shellPath.c_str(), shellPath.c_str(), "-c", script.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
    close(line[0]);
    children.push_back(child);
    ASSERT_GT(child, 0);
    zoclientd::ImageDigester digester(
        zoclientd::ImageDigester::Limits{DIGESTER_MAX_BYTES, std::chrono::seconds(10)});
    const std::string shellDigest = computeFileMd5Hex(shell.c_str(), false);
    // The first round has to read the file, while the second may be answered from the kept digest;
    // both must give the same path and digest.
    for (int read = 0; read < 2; ++read) {
        SCOPED_TRACE(read == 0 ? "read" : "kept");
        const zoclientd::ImageDigester::Outcome outcome = readOnceRunning(digester, child, shell);
        ASSERT_TRUE(outcome.image.has_value());
        EXPECT_EQ(outcome.image->path, shell.string());
        EXPECT_EQ(outcome.image->md5, shellDigest);
    }
    // The newline is what completes the shell's read; from here on the process moves to the other
    // program.
    ASSERT_EQ(write(line[1], "go\n", 3), 3);
    close(line[1]);
    const zoclientd::ImageDigester::Outcome outcome = readOnceRunning(digester, child, other);
    ASSERT_TRUE(outcome.image.has_value());
    EXPECT_EQ(outcome.image->path, other.string());
    EXPECT_EQ(outcome.image->md5, computeFileMd5Hex(other.c_str(), false));
    // Shows that the two programs really have different digests, so a stale answer could not have
    // passed the check above.
    EXPECT_NE(outcome.image->md5, shellDigest);
}

// A kept image is read on the asking thread only when its path is plain: one deep in folders, each
// looked at in turn, waits in its user's line like a file to be read.
TEST_F(ImageDigesterRoot, AKeptImageIsReadByTheAskerOnlyWhenItsPathIsPlain) {
    fs::path deep = std::getenv("AMBREL_ROOT");
    // The loop runs once more than the constant, so the folders named d alone exceed the limit,
    // however deep the root folder lies.
    for (size_t folder = 0; folder <= zoclientd::ProcessImageReader::kMostFoldersOnAsker; ++folder)
        deep /= "d";
    const fs::path deepCopy = copyInto(deep, fs::perms::owner_all, sleepProgram);
    zoclientd::ProcessImageReader reader(DIGESTER_MAX_BYTES, 16);
    for (const auto& [program, plain] : {std::pair{privateCopy, true}, std::pair{deepCopy, false}}) {
        SCOPED_TRACE(program.string());
        const pid_t process = run(program);
        ASSERT_TRUE(drivertest::holdsWithin(
            [&] { return platform::executablePath(process) == program.string(); }, std::chrono::seconds(20)));
        // This full read comes first because it is what leaves a digest behind for readKept to
        // find.
        const std::optional<RunningImage> read = reader.read(
            static_cast<uint32_t>(process), 0, std::chrono::steady_clock::now() + std::chrono::seconds(20));
        ASSERT_TRUE(read.has_value());
        std::optional<RunningImage> kept;
        // False means that the asker may not answer by itself, even though the digest was kept a
        // moment ago; only the depth of the path differs between the two cases.
        ASSERT_EQ(reader.readKept(static_cast<uint32_t>(process), 0, kept), plain);
        if (plain) {
            ASSERT_TRUE(kept.has_value());
            EXPECT_EQ(kept->path, read->path);
            EXPECT_EQ(kept->md5, read->md5);
        }
    }
}

} // namespace

namespace {

// A process that runs one program after another without pause is never given the path of one with
// the digest of the other, whether the file is opened for it or its digest is kept (only a file on a
// block device is taken from what is kept).
TEST_F(ImageDigesterRoot, APathIsNeverPairedWithTheDigestOfAnotherProgramTheProcessRan) {
    const fs::path root = std::getenv("AMBREL_ROOT");
    const fs::path inMemory = root / "memory";
    fs::create_directories(inMemory);
    // The mount is this test's alone; the children see it too.
    ASSERT_EQ(unshare(CLONE_NEWNS), 0);
    // Without this, a mount made below could spread to other namespaces where the root mount is
    // shared. MS_REC applies it to the mounts underneath as well.
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    // Mode 0755 lets the unprivileged owner pass through the mounted folder. Having no block
    // device behind it, this place makes the reader open the file each time, while the disk folder
    // can exercise kept digests.
    ASSERT_EQ(mount("memory", inMemory.c_str(), "tmpfs", 0, "mode=0755"), 0);
    const fs::path shell = fs::canonical(platform::findProgram("sh"));
    for (const fs::path& place : {root / "disk", inMemory}) {
        SCOPED_TRACE(place.string());
        const fs::path first = copyInto(place / "first", fs::perms::owner_all, shell);
        const fs::path second = copyInto(place / "second", fs::perms::owner_all, shell);
        fs::resize_file(second, fs::file_size(second) + 4096);
        const std::string digestOfFirst = computeFileMd5Hex(first.c_str(), false);
        const std::string digestOfSecond = computeFileMd5Hex(second.c_str(), false);
        // Each shell switches NOW to the other path and replaces itself with that program, handing
        // on the same script. With NOW=FIRST the first shell starts the second, which finds
        // NOW=SECOND and starts the first again. The state travels in the environment because exec
        // discards unexported shell variables.
        const std::string flip = "if [ \"$NOW\" = \"$FIRST\" ]; then NOW=$SECOND; else NOW=$FIRST; fi; "
                                 "export NOW; exec \"$NOW\" -c \"$FLIP\"";
        const std::string firstPath = first.string();
        const std::string secondPath = second.string();
        const std::string environment[] = {"FIRST=" + firstPath, "SECOND=" + secondPath, "NOW=" + firstPath,
                                           "FLIP=" + flip};
        const pid_t child = drivertest::forkAs(DIGESTER_OWNER, DIGESTER_OWNER, [&] {
            const char* const variables[] = {environment[0].c_str(), environment[1].c_str(),
                                             environment[2].c_str(), environment[3].c_str(), nullptr};
            // The environment follows the terminator of the arguments and replaces the inherited
            // one. No PATH is needed, as the script uses only shell built-ins and absolute paths.
            execle(firstPath.c_str(), firstPath.c_str(), "-c", flip.c_str(), static_cast<char*>(nullptr),
                   variables);
            return 127;
        });
        ASSERT_GT(child, 0);
        children.push_back(child);
        // Until it has run the first, the child runs the test's own program.
        ASSERT_TRUE(drivertest::holdsWithin(
            [&] {
                const std::string running = platform::executablePath(child);
                return running == firstPath || running == secondPath;
            },
            std::chrono::seconds(20)));
        // A new reader for each place, so nothing kept from the disk round carries over into the
        // one in memory.
        zoclientd::ProcessImageReader reader(DIGESTER_MAX_BYTES, 16);
        int read = 0;
        int mismatched = 0;
        // Many looks, so that some fall while the process is changing from one program to the
        // other.
        for (int look = 0; look < 3000; ++look) {
            const std::optional<RunningImage> image = reader.read(
                static_cast<uint32_t>(child), 0, std::chrono::steady_clock::now() + std::chrono::seconds(10));
            // A look that yields no image is allowed and is not counted, but at least one of the
            // 3000 must succeed or the test would prove nothing.
            if (!image)
                continue;
            ++read;
            // An image counts as matched only if path and digest belong to the same copy: the
            // first path with the second digest fails both halves and is counted.
            if ((image->path != firstPath || image->md5 != digestOfFirst) &&
                (image->path != secondPath || image->md5 != digestOfSecond))
                ++mismatched;
        }
        EXPECT_GT(read, 0);
        EXPECT_EQ(mismatched, 0) << "of " << read << " images read";
    }
}

} // namespace
