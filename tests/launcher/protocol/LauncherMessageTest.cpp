// Launcher protocol frames over a connected socket pair: split headers, long bodies, bodies that
// are skipped unheld, frames cut short, and a waker that ends the wait.
#include "launcher/protocol/LauncherMessage.h"

#include "launcher/protocol/LauncherMessageTypes.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

// The length is given apart from any body, so a test can announce more bytes than it sends.
std::string header(uint16_t type, uint32_t length) {
    return {static_cast<char>(type >> 8),    static_cast<char>(type),        static_cast<char>(length >> 24),
            static_cast<char>(length >> 16), static_cast<char>(length >> 8), static_cast<char>(length)};
}

// ends[0] is the launcher's side, read and written by the functions under test; ends[1] plays the
// program. What the peer sends waits in the socket buffer, so one thread can send first and
// receive afterwards.
class LauncherMessageTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0); }
    void TearDown() override {
        for (int& end : ends) {
            // -1 marks an end that is closed already, by peerCloses() or an earlier TearDown, so
            // no descriptor is closed twice.
            if (end >= 0)
                ::close(end);
            end = -1;
        }
    }

    void peerSends(const std::string& bytes) {
        ASSERT_EQ(::send(ends[1], bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    void peerCloses() {
        ::close(ends[1]);
        ends[1] = -1;
    }

    struct Received {
        int result;
        uint16_t type;
        uint32_t length;
        std::string text;
    };
    Received receive(const platform::EventWaker* waker = nullptr) {
        // Starting values that no test expects from a whole frame, so an output left alone can be
        // told from one that was set.
        Received got{-1, 0xffff, 0xffffffff, "untouched"};
        got.result = receiveLauncherMessage(ends[0], waker, got.text, got.type, got.length);
        return got;
    }

    int ends[2] = {-1, -1};
};

TEST_F(LauncherMessageTest, SendsOneWholeFrame) {
    // The return value counts the header too: 6 + 11 = 17, then 6 + 0 = 6, which makes the 23
    // bytes read below.
    EXPECT_EQ(sendLauncherMessage(ends[0], LAUNCHER_MSG_POLICY, "policy text"), 17);
    EXPECT_EQ(sendLauncherMessage(ends[0], LAUNCHER_MSG_CHALLENGE, ""), 6);
    char bytes[64] = {};
    ASSERT_EQ(::recv(ends[1], bytes, sizeof bytes, 0), 23);
    EXPECT_EQ(std::string(bytes, 23), header(1, 11) + "policy text" + header(3, 0));
    peerCloses();
    // The failure has to come back as -1; a SIGPIPE would end the test program here.
    EXPECT_EQ(sendLauncherMessage(ends[0], LAUNCHER_MSG_SHUTDOWN, "shutdown"), -1);
}

TEST_F(LauncherMessageTest, JoinsAHeaderThatComesInTwoPieces) {
    const std::string frame = header(LAUNCHER_MSG_SCAN_RESULT, 3) + "a=1";
    // The cuts fall after the type and after the length, so the pieces are 2, 4 and 3 bytes.
    peerSends(frame.substr(0, 2));
    peerSends(frame.substr(2, 4));
    peerSends(frame.substr(6));
    const Received got = receive();
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.type, LAUNCHER_MSG_SCAN_RESULT);
    EXPECT_EQ(got.length, 3u);
    EXPECT_EQ(got.text, "a=1");
}

TEST_F(LauncherMessageTest, HandsOnALongResultWholeAndDropsOtherBodies) {
    std::string body;
    for (int i = 0; i < 600; ++i)
        body += static_cast<char>('a' + i % 26);
    // All four frames are in the stream at once: if one body were read a byte short or long, the
    // next header would be wrong.
    peerSends(header(LAUNCHER_MSG_SCAN_RESULT_ALT, 600) + body + header(9, 5) + "extra" +
              header(LAUNCHER_MSG_POLICY_REQUEST, 0) + header(LAUNCHER_MSG_CHALLENGE_REQUEST, 4) + "junk");
    const struct {
        uint16_t type;
        uint32_t length;
        std::string text;
    } expected[] = {{12, 600, body}, {9, 5, ""}, {2, 0, ""}, {4, 4, ""}};
    for (const auto& e : expected) {
        const Received got = receive();
        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(got.type, e.type);
        EXPECT_EQ(got.length, e.length);
        EXPECT_EQ(got.text, e.text) << e.type;
    }
}

TEST_F(LauncherMessageTest, AResultEndsAtItsFirstNul) {
    std::string body(300, 'x');
    // The length stays the announced 300 although only the ten bytes before the NUL become text;
    // the rest is still consumed.
    body[10] = '\0';
    peerSends(header(LAUNCHER_MSG_SCAN_RESULT, 300) + body);
    const Received got = receive();
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.length, 300u);
    EXPECT_EQ(got.text, std::string(10, 'x'));
}

TEST_F(LauncherMessageTest, AFrameCutShortEndsWithTheClose) {
    // Cut before any byte, inside the header, after 3 of 10 body bytes, and inside a skipped body.
    // The last announces 4294967295 bytes and still ends as a close, so the size limit does not
    // apply to bodies that are dropped.
    const std::string cuts[] = {"", header(2, 0).substr(0, 3), header(LAUNCHER_MSG_SCAN_RESULT, 10) + "abc",
                                header(9, 0xffffffff) + std::string(1000, 'z')};
    for (const std::string& cut : cuts) {
        TearDown();
        SetUp();
        peerSends(cut);
        peerCloses();
        const Received got = receive();
        EXPECT_EQ(got.result, kLauncherPeerClosed) << cut.size();
        EXPECT_EQ(got.text, "untouched");
    }
}

TEST_F(LauncherMessageTest, AResultPastTheLimitIsRefusedBeforeItsBodyIsRead) {
    peerSends(header(LAUNCHER_MSG_SCAN_RESULT, 0xffffffff) + "short");
    EXPECT_EQ(receive().result, kLauncherBodyTooLong);
    // The stream is out of step after a refusal; serving ends there.
    TearDown();
    SetUp();
    // One byte past the limit, with no body sent and the peer still open: an answer without
    // blocking shows that the header alone decides.
    peerSends(header(LAUNCHER_MSG_SCAN_RESULT, kLauncherLargestBody + 1));
    EXPECT_EQ(receive().result, kLauncherBodyTooLong);
}

TEST_F(LauncherMessageTest, ASignalledWakerEndsTheWait) {
    platform::EventWaker waker;
    // Nothing has been sent yet, so only the waker can end the first wait. It is signalled once
    // and ends the second wait too.
    waker.signal();
    EXPECT_EQ(receive(&waker).result, kLauncherReceiveWoken);
    // Also in the middle of a frame.
    peerSends(header(LAUNCHER_MSG_SCAN_RESULT, 10) + "abc");
    EXPECT_EQ(receive(&waker).result, kLauncherReceiveWoken);
}

} // namespace
