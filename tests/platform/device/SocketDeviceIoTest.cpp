// test-label: unit race
#include "platform/device/SocketDeviceIo.h"
#include "platform/files/Paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Drives a client of the daemon's control socket against a scripted daemon that runs on a thread
// of the test. The client's open connects and gets a four-byte greeting status; after that each
// control call is one message out and one message back. The daemon records what it received, and
// the tests compare those bytes and descriptors once finish has joined the thread. Device statuses
// go in as NT codes and come out of the client as Windows error numbers.
constexpr const char* DEVICE = "\\\\.\\zoclient";
constexpr uint32_t SHARING_VIOLATION = 0xC0000043;
constexpr uint32_t INFO_LENGTH_MISMATCH = 0xC0000004;

void put32(uint8_t* out, uint32_t value) {
    std::memcpy(out, &value, 4); // the machine is little-endian, as the wire is
}

uint32_t get32(const uint8_t* in) {
    uint32_t value;
    std::memcpy(&value, in, 4);
    return value;
}

// One request as the daemon reads it, with the descriptors that came along.
struct Received {
    std::vector<uint8_t> bytes;
    std::vector<int> fds;
};

// A daemon's control socket that serves one connection with a script: the greeting status, then
// for each request what the script answers (nothing: the daemon hangs up).
class ScriptedDaemon {
public:
    using Script = std::function<std::vector<uint8_t>(const Received&)>;

    // The socket is bound and listening before the thread starts, so a client can connect even if
    // serve has not yet reached accept4.
    ScriptedDaemon(uint32_t greeting, Script script) {
        const std::string path = platform::Paths::driverControlSocket();
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // A socket file left by an earlier daemon would make bind fail with EADDRINUSE.
        unlink(path.c_str());
        // SOCK_SEQPACKET keeps message boundaries, so one recvmsg yields exactly one request and
        // no framing is needed.
        listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener, 4), 0);
        thread = std::thread([this, greeting, script] { serve(greeting, script); });
    }
    // The join comes before the close because serve still uses the listener. It waits until a
    // client has connected and then hung up, or until the script has answered nothing, so a test
    // must let one of these happen.
    ~ScriptedDaemon() {
        finish();
        ::close(listener);
    }
    // Waits until the client has hung up.
    void finish() {
        if (thread.joinable())
            thread.join();
    }

    // The serving thread appends without a lock; the join in finish orders those writes before the
    // test's reads.
    std::vector<Received> received; // read after the daemon has ended

private:
    void serve(uint32_t greeting, const Script& script) {
        const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        uint8_t status[4];
        put32(status, greeting);
        send(connection, status, 4, 0);
        for (;;) {
            Received request;
            // More room than any request sent here needs; the excess of a longer message would be
            // cut off, as the socket type drops what does not fit.
            request.bytes.resize(9000);
            std::vector<uint8_t> control(CMSG_SPACE(sizeof(int) * 4));
            iovec part{request.bytes.data(), request.bytes.size()};
            msghdr header{};
            header.msg_iov = &part;
            header.msg_iovlen = 1;
            header.msg_control = control.data();
            header.msg_controllen = control.size();
            const ssize_t got = recvmsg(connection, &header, MSG_CMSG_CLOEXEC);
            // Zero means the client closed its end and a negative value is an error; both end the
            // service.
            if (got <= 0)
                break;
            request.bytes.resize(static_cast<size_t>(got));
            for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
                // cmsg_len counts the header too, so that is taken off first: with one descriptor
                // 4 bytes remain, which gives a count of 1.
                const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                request.fds.resize(count);
                std::memcpy(request.fds.data(), CMSG_DATA(c), count * sizeof(int));
            }
            const std::vector<uint8_t> answer = script(request);
            // Recorded after the script has run, so descriptors the script closed are stale
            // numbers here and only their count is of use.
            received.push_back(request);
            if (answer.empty())
                break;
            send(connection, answer.data(), answer.size(), 0);
        }
        ::close(connection);
    }

    int listener;
    std::thread thread;
};

// Builds a reply of status, byte count and output. The count is the real size unless claimed is
// given: answer(0, {1, 2}, 1) makes a 10-byte message that announces one byte but carries two.
std::vector<uint8_t> answer(uint32_t status, std::vector<uint8_t> output, uint32_t claimed = UINT32_MAX) {
    std::vector<uint8_t> message(8);
    put32(message.data(), status);
    put32(message.data() + 4, claimed == UINT32_MAX ? static_cast<uint32_t>(output.size()) : claimed);
    message.insert(message.end(), output.begin(), output.end());
    return message;
}

TEST(SocketDeviceIo, WithoutADaemonTheDeviceIsNotThere) {
    platform::SocketDeviceIo io;
    // 2 is ERROR_FILE_NOT_FOUND, the same answer as for a device name that is not known.
    EXPECT_EQ(io.open(DEVICE), 2u);
    EXPECT_EQ(io.open("\\\\.\\other"), 2u);
    EXPECT_FALSE(io.isOpen());
}

TEST(SocketDeviceIo, ADaemonThatRefusesTheOpenGivesItsReason) {
    // The greeting is an NT status that open turns into a Windows error: a sharing violation
    // becomes 32, access denied (0xC0000022) becomes 5.
    for (const auto& [status, error] : {std::pair{SHARING_VIOLATION, 32u}, std::pair{0xC0000022u, 5u}}) {
        ScriptedDaemon daemon(status, [](const Received&) { return std::vector<uint8_t>(); });
        platform::SocketDeviceIo io;
        EXPECT_EQ(io.open(DEVICE), error);
        EXPECT_FALSE(io.isOpen());
    }
}

TEST(SocketDeviceIo, ARequestIsOneMessageAndItsAnswerTheNext) {
    ScriptedDaemon daemon(0, [](const Received& request) {
        return get32(request.bytes.data()) == 7 ? answer(INFO_LENGTH_MISMATCH, {})
                                                : answer(0, {0xAA, 0xBB, 0xCC});
    });
    platform::SocketDeviceIo io;
    ASSERT_EQ(io.open(DEVICE), 0u);
    std::vector<uint8_t> output;
    const std::vector<uint8_t> input = {1, 2, 3, 4, 5};
    EXPECT_EQ(io.control(0x22E004, true, input, 84, output), 0u);
    EXPECT_EQ(output, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
    // 24 is ERROR_BAD_LENGTH. The three bytes of the previous answer must be gone from the output
    // as well.
    EXPECT_EQ(io.control(7, false, {}, 0, output), 24u);
    EXPECT_TRUE(output.empty());
    // 87 is ERROR_INVALID_PARAMETER. The oversized input is refused locally, so the connection
    // stays open and the daemon counts just two requests below.
    EXPECT_EQ(io.control(1, true, std::vector<uint8_t>(8197), 0, output), 87u); // not sent
    EXPECT_TRUE(io.isOpen());
    io.close();
    // 6 is ERROR_INVALID_HANDLE, the answer once the connection is closed.
    EXPECT_EQ(io.control(1, true, input, 0, output), 6u);
    daemon.finish();
    ASSERT_EQ(daemon.received.size(), 2u);
    // The layout is the code (0x22E004, low byte first), one byte for the flag, the input length
    // 5, the output room 84, then the input: 13 bytes of header and 5 of data.
    const std::vector<uint8_t> wanted = {0x04, 0xE0, 0x22, 0x00, 1, 5, 0, 0, 0, 84, 0, 0, 0, 1, 2, 3, 4, 5};
    EXPECT_EQ(daemon.received[0].bytes, wanted);
    EXPECT_EQ(daemon.received[1].bytes, (std::vector<uint8_t>{7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(SocketDeviceIo, AnEventTravelsWithTheNextRequestAndIsNumberedPerConnection) {
    ScriptedDaemon daemon(0, [](const Received& request) {
        // Writing to the received descriptor must make the test's own eventfd readable, which
        // shows that both refer to the same object. The daemon's copy is closed here because
        // nobody else owns it.
        for (int fd : request.fds) {
            const uint64_t one = 1;
            EXPECT_EQ(write(fd, &one, sizeof one), 8);
            ::close(fd);
        }
        return answer(0, {});
    });
    platform::SocketDeviceIo io;
    ASSERT_EQ(io.open(DEVICE), 0u);
    const int first = eventfd(0, EFD_CLOEXEC);
    const int second = eventfd(0, EFD_CLOEXEC);
    EXPECT_EQ(io.eventHandle(first), 1u);
    std::vector<uint8_t> output;
    ASSERT_EQ(io.control(1, true, std::vector<uint8_t>(24), 0, output), 0u);
    // The numbering goes on after the first event has been sent; it does not start again with each
    // request.
    EXPECT_EQ(io.eventHandle(second), 2u);
    ASSERT_EQ(io.control(2, true, {}, 0, output), 0u);
    // No event was registered since the last request, so none may come along: a descriptor travels
    // once.
    ASSERT_EQ(io.control(3, true, {}, 0, output), 0u);
    io.close();
    daemon.finish();
    ASSERT_EQ(daemon.received.size(), 3u);
    EXPECT_EQ(daemon.received[0].fds.size(), 1u);
    EXPECT_EQ(daemon.received[1].fds.size(), 1u);
    EXPECT_TRUE(daemon.received[2].fds.empty());
    for (int fd : {first, second}) {
        pollfd entry{fd, POLLIN, 0};
        // No waiting is needed, since the daemon writes before it answers and control has returned
        // only after the answer.
        EXPECT_EQ(poll(&entry, 1, 0), 1);
        ::close(fd);
    }
}

TEST(SocketDeviceIo, AnAnswerOutOfStepEndsTheConnection) {
    struct Case {
        const char* what;
        std::vector<uint8_t> reply;
    };
    // With room for 4 bytes asked below, the first reply is honest about its 8 bytes but too long,
    // the second carries two bytes and claims one, and the third is shorter than the 8-byte
    // header. The empty reply makes serve hang up.
    const Case cases[] = {
        {"more bytes than asked", answer(0, std::vector<uint8_t>(8), 8)},
        {"a count that is not what came", answer(0, {1, 2}, 1)},
        {"a short answer", {0, 0}},
        {"the daemon hangs up", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedDaemon daemon(0, [&](const Received&) { return c.reply; });
        platform::SocketDeviceIo io;
        ASSERT_EQ(io.open(DEVICE), 0u);
        std::vector<uint8_t> output;
        EXPECT_NE(io.control(1, true, {}, 4, output), 0u);
        EXPECT_TRUE(output.empty());
        EXPECT_FALSE(io.isOpen());
    }
}

} // namespace
