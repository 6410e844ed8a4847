// test-label: root
#include "fixtures/process/ChildOutput.h"
#include "platform/net/SocketPeer.h"
#include "quillon/console/HelperCounter.h"
#include "quillon/protocol/QRTPMessage.h"
#include "quillon/server/HelperClient.h"
#include "quillon/server/HelperCommand.h"
#include "quillon/server/HelperPeer.h"
#include "quillon/support/QuillonTestClient.h"
#include "quillon/support/QuillonTestService.h"
#include "quillon/support/ServedClient.h"
#include "quillon/util/HelperUtils.h"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <filesystem>

namespace {

using quillontest::expectServed;

// kPythonClient has the same port written into its text, so the two must be changed together.
constexpr uint16_t kPort = 11325;

// Makes each nonce byte its own index, 00 to 13 in hex, so that a test can look for the exact
// nonce in the python client's output.
int fixedNonce(uint8_t out[HELPER_NONCE_SIZE]) {
    for (uint8_t index = 0; index < HELPER_NONCE_SIZE; ++index)
        out[index] = index;
    return 0;
}

// The outside client: python's own SHA-1 over the nonce it received and the secret given; prints
// "nonce <hex>", then the reply to a request the service does not serve, or "closed".
constexpr const char* kPythonClient = R"(
import hashlib, socket, sys
s = socket.create_connection(("127.0.0.1", 11325), timeout=60)
def take(n):
    data = b""
    while len(data) < n:
        try:
            part = s.recv(n - len(data))
        except ConnectionResetError:
            part = b""
        if not part:
            print("closed"); sys.exit(0)
        data += part
    return data
challenge = take(47)
assert challenge[:3] == b"\x46\x00\x2c" and challenge[3:7] == b"\x01\x00\x00\x00"
nonce = challenge[27:47]
print("nonce", nonce.hex())
digest = hashlib.sha1(nonce + sys.argv[1].encode()).digest()
s.sendall(b"\x47\x00\x16\x00\x14" + digest)
s.sendall(b"\x40\x00\x04\x00\x00\x00\x07")
print("reply", take(11).hex())
)";

// Runs the script in a child process with the secret as its argument and returns all it printed to
// stdout. The exit status is collected but not passed on: a python that could not be started shows
// as an empty text, which matches none of the callers' checks.
std::string runPython(const std::string& secret) {
    ChildOutput output;
    const pid_t child = fork();
    if (child == 0) {
        dup2(output.writeEnd(), STDOUT_FILENO);
        execl("/usr/bin/python3", "python3", "-c", kPythonClient, secret.c_str(),
              static_cast<char*>(nullptr));
        // Reached only when the exec failed. _exit ends the child without running the exit
        // handlers or flushing the buffers it copied from the test process.
        _exit(127);
    }
    // A pipe reports its end only when every write end is closed, so the parent's own copy has to
    // go before it reads to the end.
    output.closeWriteEnd();
    const std::string text = output.readAll();
    int status = 0;
    // Waits only after the output has been read in full; the other way round, a child blocked on a
    // full pipe would never exit.
    waitpid(child, &status, 0);
    return text;
}

class HelperClientRoot : public QuillonNamespaceTest {
protected:
    void SetUp() override {
        QuillonNamespaceTest::SetUp();
        // A skip or a failed ASSERT in the base only returns from the base's SetUp, so it has to
        // be asked about here.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Done before the test body starts the service, so the first challenge already carries the
        // fixed nonce.
        helper_util_set_random_source(fixedNonce);
    }
    void TearDown() override {
        // The source is set for the whole process and would otherwise stay in place for the tests
        // that follow.
        helper_util_set_random_source(nullptr);
        QuillonNamespaceTest::TearDown();
    }
    // An authenticated connection.
    static std::unique_ptr<QuillonTestClient> client() { return quillontest::authenticatedClient(kPort); }
};

TEST_F(HelperClientRoot, PythonClientCompletesTheChallengeForAFixedNonce) {
    // /usr/bin/python3 is often a link to a binary with a version in its name. The peer check
    // works on the path of the running executable, so the setting needs the resolved path.
    quillon_settings().clientProgram = std::filesystem::canonical("/usr/bin/python3").string();
    ASSERT_TRUE(startService());
    const std::string output = runPython("ABCDEFGHIJKLMNOPQRST");
    EXPECT_NE(output.find("nonce 000102030405060708090a0b0c0d0e0f10111213"), std::string::npos) << output;
    // In wire order: type 07, body length 0008, the id 00000007 that the script sent, and the
    // status ffffffff for a request that is not served.
    EXPECT_NE(output.find("reply 070008000000"
                          "07ffffffff"),
              std::string::npos)
        << output;
}

TEST_F(HelperClientRoot, WrongSecretIsRefusedAndCounted) {
    quillon_settings().clientProgram = std::filesystem::canonical("/usr/bin/python3").string();
    ASSERT_TRUE(startService());
    // Only the last letter differs from the secret that is accepted, X for T. The script prints
    // its nonce and sends the digest, and its wait for the 11 reply bytes then ends with "closed".
    const std::string output = runPython("ABCDEFGHIJKLMNOPQRSX");
    EXPECT_NE(output.find("closed"), std::string::npos) << output;
    EXPECT_TRUE(log->waitFor("CLIENT: AUTHENTICATION FAILED"));
    EXPECT_EQ(helper_counter_get("client.message.auth"), 1);
}

TEST_F(HelperClientRoot, AProgramThatIsNotTheClientIsRefused) {
    // The test program is allowed; python is not.
    ASSERT_TRUE(startService());
    // The secret is the right one, so the program alone is the cause. The output has no nonce line
    // because the connection ends before the 47 bytes of the challenge have come.
    EXPECT_EQ(runPython("ABCDEFGHIJKLMNOPQRST"), "closed\n");
    EXPECT_TRUE(log->waitFor("CLIENT: REFUSED PEER"));
    EXPECT_EQ(helper_counter_get("client.peer.refused"), 1);
}

TEST_F(HelperClientRoot, TheClientRunByAUserOutsideTheGroupIsRefused) {
    ASSERT_TRUE(startService());
    // The connection comes from this same test program under another user, so it is the group that
    // refuses it. An empty read counts as closed only on a connection that was made; a failed
    // connect gives "served" and fails the test.
    const std::string seen = testnet::asUnprivileged([] {
        QuillonTestClient connection(kPort);
        return connection.isConnected() && connection.read(47).empty() ? std::string("closed") : "served";
    });
    EXPECT_EQ(seen, "closed");
    EXPECT_EQ(helper_counter_get("client.peer.refused"), 1);
}

TEST_F(HelperClientRoot, SilentClientIsClosedAfterTheHandshakeTimeOut) {
    quillon_settings().handshakeTimeoutMs = 200;
    ASSERT_TRUE(startService());
    QuillonTestClient connection(kPort);
    // 47 bytes are the whole challenge, 3 of header and 44 of body. Having it shows that the peer
    // check was passed, so the close that follows is the time-out's.
    EXPECT_EQ(connection.read(47).size(), 47u);
    EXPECT_TRUE(connection.waitClosed());
    EXPECT_TRUE(log->waitFor("CLIENT: FAILED TO RECEIVE RESPONSE TO CHALLENGE (TIMEOUT)"));
    EXPECT_EQ(helper_counter_get("client.timeout"), 1);
}

TEST_F(HelperClientRoot, RequestBeforeTheAnswerIsAnUnexpectedReply) {
    ASSERT_TRUE(startService());
    QuillonTestClient connection(kPort);
    EXPECT_EQ(connection.read(47).size(), 47u);
    // The frame is well formed and would be answered after authentication; it is wrong only
    // because the service is still waiting for the answer to its challenge.
    connection.send(QuillonTestClient::frame(0x40, QuillonTestClient::idBody(1)));
    EXPECT_TRUE(connection.waitClosed());
    EXPECT_EQ(helper_counter_get("client.message.invalid"), 1);
}

TEST_F(HelperClientRoot, Body1022IsRefusedAnd1021Accepted) {
    ASSERT_TRUE(startService());
    auto accepted = client();
    // A NOP with 1021 body bytes: no answer, the connection stays.
    std::vector<uint8_t> body = QuillonTestClient::idBody(1);
    // Keeps the four id bytes and pads with blanks. With the 3 header bytes the largest frame is
    // 1024 bytes.
    body.resize(1021, 0x20);
    ASSERT_TRUE(accepted->send(QuillonTestClient::frame(0x41, body)));
    expectServed(*accepted, 2);
    auto refused = client();
    body.push_back(0x20);
    ASSERT_TRUE(refused->send(QuillonTestClient::frame(0x41, body)));
    EXPECT_TRUE(refused->waitClosed());
    EXPECT_TRUE(log->waitFor("CLIENT: COULD NOT RECEIVE MESSAGE, TOO LARGE (1022)"));
    EXPECT_EQ(helper_counter_get("client.buffer.big"), 1);
}

TEST_F(HelperClientRoot, EmptyBodyFrameKeepsTheConnection) {
    ASSERT_TRUE(startService());
    auto connection = client();
    // A type and a body length of 0, so nothing follows the header. A body read of zero bytes must
    // not be taken for a failed read or for the peer's close.
    ASSERT_TRUE(connection->send({0x41, 0x00, 0x00}));
    expectServed(*connection, 3);
    EXPECT_EQ(helper_counter_get("client.failed.read"), 0);
}

TEST_F(HelperClientRoot, SplitFrameIsDispatchedOnce) {
    ASSERT_TRUE(startService());
    auto connection = client();
    const std::vector<uint8_t> request = QuillonTestClient::frame(0x40, QuillonTestClient::idBody(5));
    // Seven sends, three for the header and four for the body, so both parts have to be gathered
    // over several reads, though TCP may still join some of the bytes.
    for (const uint8_t byte : request)
        ASSERT_TRUE(connection->send({byte}));
    EXPECT_EQ(connection->readFrame(), QuillonTestClient::refusedReply(5));
    // The next answer is the next request's: the split one was answered once only.
    expectServed(*connection, 6);
}

TEST_F(HelperClientRoot, ShortRequestCostsOnlyThatRequest) {
    ASSERT_TRUE(startService());
    auto connection = client();
    // The header's length of 2 matches the body, but an id needs four bytes. The stream stays in
    // step, which is why the next request on this connection can still be served.
    ASSERT_TRUE(connection->send(QuillonTestClient::frame(0x43, {0x00, 0x00})));
    expectServed(*connection, 8);
    EXPECT_EQ(helper_counter_get("client.buffer.bad"), 1);
    EXPECT_TRUE(log->contains("CLIENT: RECEIVED INVALID QRTP MESSAGE (505005)"));
}

TEST_F(HelperClientRoot, UnknownTypeClosesAndNopIsNotAnswered) {
    ASSERT_TRUE(startService());
    auto nop = client();
    ASSERT_TRUE(nop->send(QuillonTestClient::frame(0x41, QuillonTestClient::idBody(1))));
    expectServed(*nop, 2);
    auto unknown = client();
    // Sent after authentication and well formed, so the type byte is the only reason left for the
    // close.
    ASSERT_TRUE(unknown->send(QuillonTestClient::frame(0x30, QuillonTestClient::idBody(1))));
    EXPECT_TRUE(unknown->waitClosed());
    EXPECT_TRUE(log->waitFor("Unhandled QRTP Message"));
}

TEST_F(HelperClientRoot, TwoClientsGetNoncesOfTheirOwn) {
    // Takes out the source that SetUp installed; with it both clients would be given the same
    // twenty bytes.
    helper_util_set_random_source(nullptr);
    ASSERT_TRUE(startService());
    QuillonTestClient first(kPort);
    QuillonTestClient second(kPort);
    const std::vector<uint8_t> firstNonce = first.authenticate();
    const std::vector<uint8_t> secondNonce = second.authenticate();
    // Settled before the comparison, since an empty nonce from a failed authentication would also
    // differ from the other one.
    ASSERT_EQ(firstNonce.size(), 20u);
    EXPECT_NE(firstNonce, secondNonce);
    expectServed(first, 1);
    expectServed(second, 2);
}

// Counts over the whole process and is not reset, so a second test that installs countingScan has
// to compare with the value it started from.
std::atomic<int> scans{0};
bool countingScan(int socket, platform::SocketPeer& out) {
    ++scans;
    // Hands over to the real scan, so that the service still decides on the true peer.
    return platform::loopbackPeer(socket, out);
}

// Connects count times as a user outside the group; "closed" for each connection refused.
std::string connectAsNonMember(int count) {
    return testnet::asUnprivileged([count] {
        std::string seen;
        for (int index = 0; index < count; ++index) {
            QuillonTestClient connection(kPort);
            seen += connection.isConnected() && connection.read(47).empty() ? "closed " : "served ";
        }
        return seen;
    });
}

TEST_F(HelperClientRoot, ANonMemberIsRefusedWithoutAScanOfTheProcesses) {
    helper_peer_set_scan(countingScan);
    ASSERT_TRUE(startService());
    EXPECT_EQ(connectAsNonMember(1), "closed ");
    EXPECT_EQ(helper_counter_get("client.peer.refused"), 1);
    // Read before the member connects: 0 shows that the group was checked first and spared the
    // scan, and the member then brings the count to 1.
    EXPECT_EQ(scans.load(), 0);
    auto member = client();
    expectServed(*member, 1);
    EXPECT_EQ(scans.load(), 1);
    helper_peer_set_scan(nullptr);
}

TEST_F(HelperClientRoot, RefusalsAreLoggedAFewTimesAMinuteButAllCounted) {
    ASSERT_TRUE(startService());
    std::string expected;
    for (int index = 0; index < 30; ++index)
        expected += "closed ";
    EXPECT_EQ(connectAsNonMember(30), expected);
    EXPECT_EQ(helper_counter_get("client.peer.refused"), 30);
    // All thirty refusals are in the counter but only ten in the log, so the limit acts on the log
    // line alone.
    EXPECT_EQ(log->count("CLIENT: REFUSED PEER"), 10u);
}

// Opens of the file by this process (other test programs start from the same file meanwhile).
int opensByThisProcess(int watch) {
    int opens = 0;
    // read fills the buffer with event records, which are used in place through the cast below and
    // so need the alignment of their type.
    alignas(fanotify_event_metadata) char events[4096];
    // The descriptor is non-blocking: once the queue is empty, read returns -1 and the loop ends
    // instead of waiting for another open.
    for (ssize_t got = 0; (got = read(watch, events, sizeof events)) > 0;) {
        auto* event = reinterpret_cast<fanotify_event_metadata*>(events);
        for (; FAN_EVENT_OK(event, got); event = FAN_EVENT_NEXT(event, got)) {
            opens += event->pid == getpid() ? 1 : 0;
            // Each event brings an open descriptor of the file that the reader must close, also
            // when the event is another process's and is not counted.
            if (event->fd >= 0)
                close(event->fd);
        }
    }
    return opens;
}

TEST_F(HelperClientRoot, TheServiceReadsItsOwnExecutableOnceForManyChallenges) {
    const int watch = fanotify_init(FAN_CLASS_NOTIF | FAN_NONBLOCK | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(watch, 0) << std::strerror(errno);
    // The mark is set before the service starts, so an open made during the start is counted as
    // well.
    ASSERT_EQ(fanotify_mark(watch, FAN_MARK_ADD, FAN_OPEN, AT_FDCWD, helper_util_module_file().c_str()), 0);
    ASSERT_TRUE(startService());
    for (uint32_t id = 1; id <= 5; ++id) {
        auto connection = client();
        expectServed(*connection, id);
    }
    EXPECT_EQ(opensByThisProcess(watch), 1);
    close(watch);
}

// Late answers: the handler for 0x40 keeps its connection's handle and answers later; the one for
// 0x42 sends the kept answer and tells whether it was delivered.
ClientHandle kept;
// Keeps a handle and not the connection pointer, since the connection may be gone when the answer
// is sent. HELPER_LATER leaves the request without a reply for now.
int keepHandle(const uint8_t* frame, uint32_t length, ClientConnection* connection) {
    QRTPMessage request(frame, length);
    uint32_t id = 0;
    request.readInt32(&id);
    kept = helper_client_handle(connection);
    return HELPER_LATER;
}
int answerKept(const uint8_t* frame, uint32_t length, ClientConnection* connection) {
    QRTPMessage request(frame, length);
    uint32_t id = 0;
    request.readInt32(&id);
    QRTPMessage late(HELPER_MSG_REPLY);
    // Carries the id 100 and not the kept request's own, so the test can tell this frame from the
    // direct reply.
    late.writeInt32(100).writeInt32(0);
    const int delivered = helper_client_reply_later(late.data(), late.length(), kept);
    // The result of the late send goes out as the status of the 0x42 request, so the client can
    // read it: 0 for delivered, 1 for dropped.
    return helper_command_reply_status(id, static_cast<uint32_t>(delivered), connection);
}

TEST_F(HelperClientRoot, LateAnswerReachesAnOpenConnectionAndIsDroppedForAClosedOne) {
    helper_command_set_handler(0x40, keepHandle);
    helper_command_set_handler(0x42, answerKept);
    ASSERT_TRUE(startService());
    auto open = client();
    ASSERT_TRUE(open->send(QuillonTestClient::frame(0x40, QuillonTestClient::idBody(1))));
    ASSERT_TRUE(open->send(QuillonTestClient::frame(0x42, QuillonTestClient::idBody(2))));
    // answerKept sends the late answer before its own reply, so id 100 arrives first, then id 2
    // with status 0 for delivered.
    EXPECT_EQ(open->readFrame(), (std::vector<uint8_t>{0x07, 0, 8, 0, 0, 0, 100, 0, 0, 0, 0}));
    EXPECT_EQ(open->readFrame(), (std::vector<uint8_t>{0x07, 0, 8, 0, 0, 0, 2, 0, 0, 0, 0}));

    auto gone = client();
    ASSERT_TRUE(gone->send(QuillonTestClient::frame(0x40, QuillonTestClient::idBody(3))));
    gone->closeNow();
    // The service must have noticed the close before the late answer is tried; otherwise it could
    // still write to the connection and report 0 instead of 1.
    ASSERT_TRUE(log->waitFor("CLIENT: CONNECTION CLOSED BY PEER"));
    auto asker = client();
    ASSERT_TRUE(asker->send(QuillonTestClient::frame(0x42, QuillonTestClient::idBody(4))));
    EXPECT_EQ(asker->readFrame(), (std::vector<uint8_t>{0x07, 0, 8, 0, 0, 0, 4, 0, 0, 0, 1}));
}

} // namespace
