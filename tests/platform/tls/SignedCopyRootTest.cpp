// test-label: root
// Root takes a copy of files another user names: no device is ever opened for him, and what is
// verified is root's copy, read once, whatever the user does to his file meanwhile (fanotify's
// permission events stop each read of the watched file until the test has acted on it).
#include "platform/tls/SignedCopy.h"

#include "fixtures/fakes/UpdateSigner.h"
#include "platform/files/Paths.h"
#include "platform/tls/UpdateKey.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Permission events of one file: onEvent runs on the watch's thread before each is allowed.
class PermissionWatch {
public:
    PermissionWatch(const std::string& path, uint64_t mask, std::function<void()> onEvent)
        : group(fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY)), wake(eventfd(0, EFD_CLOEXEC)),
          onEvent(std::move(onEvent)) {
        if (group >= 0 && fanotify_mark(group, FAN_MARK_ADD, mask, AT_FDCWD, path.c_str()) == 0)
            thread = std::thread([this] { run(); });
    }
    ~PermissionWatch() {
        if (thread.joinable()) {
            const uint64_t one = 1;
            EXPECT_EQ(write(wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
            thread.join();
        }
        if (group >= 0)
            close(group);
        close(wake);
    }
    bool watching() const { return thread.joinable(); }
    int events() const { return count; }

private:
    void run() {
        pollfd fds[2] = {{group, POLLIN, 0}, {wake, POLLIN, 0}};
        while (poll(fds, 2, -1) >= 0 && (fds[1].revents & POLLIN) == 0) {
            alignas(fanotify_event_metadata) char buffer[4096];
            const ssize_t got = read(group, buffer, sizeof buffer);
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                ++count;
                onEvent();
                const fanotify_response allow{event->fd, FAN_ALLOW};
                EXPECT_EQ(write(group, &allow, sizeof allow), static_cast<ssize_t>(sizeof allow));
                close(event->fd);
            }
        }
    }

    int group;
    int wake;
    std::function<void()> onEvent;
    std::atomic<int> count{0};
    std::thread thread;
};

class SignedCopyRootTest : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: fanotify's permission events";
        member = platform::Paths::root() + "/member";
        parent = platform::Paths::root() + "/root-state";
        fs::create_directories(member);
        fs::create_directories(parent);
        writeFile(signature, updateSignatureOf(kSigned));
    }

    int foldersLeft() const {
        return static_cast<int>(std::distance(fs::directory_iterator(parent), fs::directory_iterator()));
    }

    const std::string kSigned = std::string(1000, 's');
    const std::string kUnsigned = std::string(1000, 'u');
    std::string member;
    std::string parent;
    std::string signature = platform::Paths::root() + "/signed.sig";
};

// A device in place of the program or its signature, by its own name or through a link, is
// refused before root opens it: opening alone may act (a tape rewinds, a modem dials). The device is
// a terminal's far end, whose near end tells once it was ever opened (a hang-up after its close).
TEST_F(SignedCopyRootTest, NoDeviceIsEverOpened) {
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const std::string device = ptsname(terminal);
    ASSERT_EQ(symlink(device.c_str(), (member + "/link").c_str()), 0);
    writeFile(member + "/ambrel", kSigned);
    const struct {
        std::string file;
        std::string signature;
        platform::SignedCopy::Outcome outcome;
    } cases[] = {
        {device, signature, platform::SignedCopy::Outcome::NotCopied},
        {member + "/link", signature, platform::SignedCopy::Outcome::NotCopied},
        {member + "/ambrel", device, platform::SignedCopy::Outcome::NoSignature},
        {member + "/ambrel", member + "/link", platform::SignedCopy::Outcome::NoSignature},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + c.signature);
        platform::SignedCopy copy;
        EXPECT_EQ(static_cast<int>(copy.take(c.file, c.signature, platform::updateKey(), parent, "ambrel")),
                  static_cast<int>(c.outcome));
    }
    pollfd nearEnd{terminal, POLLIN, 0};
    EXPECT_EQ(poll(&nearEnd, 1, 0), 0) << "the device was opened (" << nearEnd.revents << ")";
    close(terminal);
    EXPECT_EQ(foldersLeft(), 0);
}

// The member changes his file once root has read it through: the bytes checked are the bytes
// copied, so an unsigned file made signed afterwards stays refused, and a signed one made unsigned
// afterwards is taken as it was read.
TEST_F(SignedCopyRootTest, TheCopyIsWhatIsVerifiedNotTheMembersFile) {
    const std::string file = member + "/ambrel";
    const struct {
        const char* what;
        std::string before;
        std::string after;
        platform::SignedCopy::Outcome outcome;
    } cases[] = {
        {"signed after it was read", kUnsigned, kSigned, platform::SignedCopy::Outcome::NotSigned},
        {"unsigned after it was read", kSigned, kUnsigned, platform::SignedCopy::Outcome::Taken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(file, c.before);
        // The second read comes after the whole file was read (it is far below one block).
        std::atomic<int> reads{0};
        PermissionWatch watch(file, FAN_ACCESS_PERM, [&] {
            if (++reads == 2)
                writeFile(file, c.after);
        });
        ASSERT_TRUE(watch.watching());
        platform::SignedCopy copy;
        EXPECT_EQ(static_cast<int>(copy.take(file, signature, platform::updateKey(), parent, "ambrel")),
                  static_cast<int>(c.outcome));
        EXPECT_GE(reads.load(), 2);
        EXPECT_EQ(readFile(file), c.after);
        if (c.outcome == platform::SignedCopy::Outcome::Taken) {
            EXPECT_EQ(readFile(copy.path()), kSigned);
        }
    }
    EXPECT_EQ(foldersLeft(), 0);
}

} // namespace
