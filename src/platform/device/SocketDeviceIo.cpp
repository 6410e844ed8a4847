/*
 * Carries device-control requests over a Unix seqpacket socket, one request and one answer at a
 * time. open() connects and reads the greeting, control() sends a message and waits for its
 * answer, and both read through receive(). Messages bear no sequence number, so when an exchange
 * breaks, the connection is closed and not reused; a failure status in an answer to control()
 * leaves it open. Closing also drops unsent events and restarts their numbering. Nothing here
 * locks, so threads sharing an object must take turns.
 */
#include "platform/device/SocketDeviceIo.h"

#include "platform/device/NtStatusError.h"
#include "platform/files/Paths.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

constexpr uint32_t errorFileNotFound = 2;
constexpr uint32_t errorAccessDenied = 5;
constexpr uint32_t errorInvalidHandle = 6;
constexpr uint32_t errorGenFailure = 31;
constexpr uint32_t errorInvalidParameter = 87;
constexpr uint32_t errorTimeout = 1460;

void put32(uint8_t* out, uint32_t value) {
    // Lowest byte first, whatever the host's byte order: 0x0102 is stored as 02 01 00 00.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get32(const uint8_t* in) {
    return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}

std::string defaultSocketOf(const std::string& devicePath) {
    return devicePath == "\\\\.\\zoclient" ? Paths::driverControlSocket() : std::string();
}

} // namespace

SocketDeviceIo::SocketDeviceIo(SocketOf socketOf)
    : socketOf(socketOf != nullptr ? socketOf : defaultSocketOf) {}

SocketDeviceIo::~SocketDeviceIo() {
    close();
}

uint32_t SocketDeviceIo::open(const std::string& path) {
    close();
    const std::string socketPath = socketOf(path);
    sockaddr_un address{};
    // The path must leave a byte of sun_path for its terminator, which the memcpy below copies
    // along. An unknown device has an empty path and is reported like a missing socket.
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path)
        return errorFileNotFound;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errorGenFailure;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close() may change errno, so it is saved first.
        const int error = errno;
        close();
        return error == EACCES || error == EPERM ? errorAccessDenied : errorFileNotFound;
    }
    uint8_t greeting[4];
    if (receive(greeting, sizeof greeting) != sizeof greeting) {
        close();
        return errorGenFailure;
    }
    const uint32_t status = get32(greeting);
    if (status != 0) {
        close();
        return windowsErrorOfNtStatus(status);
    }
    return 0;
}

void SocketDeviceIo::close() {
    for (int event : pendingEvents)
        ::close(event);
    pendingEvents.clear();
    eventsPassed = 0;
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

uint64_t SocketDeviceIo::eventHandle(int eventFd) {
    if (fd < 0)
        return 0;
    // With a duplicate queued, the caller may close its own descriptor before the next control()
    // sends the event.
    const int duplicate = fcntl(eventFd, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0)
        return 0;
    pendingEvents.push_back(duplicate);
    // Handles count from 1, which leaves 0 for failure: with two events already passed and this
    // one the first pending, the handle is 3.
    return eventsPassed + pendingEvents.size();
}

long SocketDeviceIo::receive(uint8_t* buffer, size_t capacity) {
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do
        ready = poll(&entry, 1, kAnswerTimeoutMs);
    while (ready < 0 && errno == EINTR);
    ssize_t got = -1;
    if (ready == 1) {
        // With MSG_TRUNC recv returns the message's real length even when it exceeds the buffer,
        // which lets the check below catch an oversized answer.
        do
            got = recv(fd, buffer, capacity, MSG_TRUNC);
        while (got < 0 && errno == EINTR);
    }
    // A silent, closed or oversized answer leaves the connection out of step: it ends.
    if (got <= 0 || static_cast<size_t>(got) > capacity) {
        close();
        return -1;
    }
    return static_cast<long>(got);
}

uint32_t SocketDeviceIo::control(uint32_t code, bool caller32, std::span<const uint8_t> input,
                                 uint32_t outputLength, std::vector<uint8_t>& output) {
    output.clear();
    if (fd < 0)
        return errorInvalidHandle;
    if (input.size() > kMaxInput || outputLength > kMaxOutput)
        return errorInvalidParameter;
    // The header's fields start at bytes 0, 4, 5 and 9 without padding, and the input at 13, so 16
    // bytes of input make a 29-byte message.
    std::vector<uint8_t> message(kRequestHeader + input.size());
    put32(message.data(), code);
    message[4] = caller32 ? 1 : 0;
    put32(message.data() + 5, static_cast<uint32_t>(input.size()));
    put32(message.data() + 9, outputLength);
    if (!input.empty())
        std::memcpy(message.data() + kRequestHeader, input.data(), input.size());

    iovec part{message.data(), message.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    std::vector<uint8_t> control;
    if (!pendingEvents.empty()) {
        // CMSG_SPACE counts the padding after the data and sizes the buffer; CMSG_LEN, for
        // cmsg_len, leaves that padding out.
        control.resize(CMSG_SPACE(sizeof(int) * pendingEvents.size()));
        header.msg_control = control.data();
        header.msg_controllen = control.size();
        cmsghdr* rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int) * pendingEvents.size());
        std::memcpy(CMSG_DATA(rights), pendingEvents.data(), sizeof(int) * pendingEvents.size());
    }
    ssize_t sent;
    do
        sent = sendmsg(fd, &header, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(message.size())) {
        close();
        return errorGenFailure;
    }
    eventsPassed += pendingEvents.size();
    // The kernel holds its own references to descriptors in a sent message, so the duplicates can
    // go before the daemon has read it.
    for (int event : pendingEvents)
        ::close(event);
    pendingEvents.clear();

    std::vector<uint8_t> answer(kAnswerHeader + outputLength);
    const long got = receive(answer.data(), answer.size());
    // receive() has already closed the connection; this error also covers a peer that hung up or
    // sent too much.
    if (got < 0)
        return errorTimeout;
    if (got < static_cast<long>(kAnswerHeader)) {
        close();
        return errorGenFailure;
    }
    const uint32_t status = get32(answer.data());
    if (windowsErrorOfNtStatus(status) != 0)
        return windowsErrorOfNtStatus(status);
    const uint32_t returned = get32(answer.data() + 4);
    // The stated count must match the bytes that came: a 12-byte answer must say 4. got is at
    // least kAnswerHeader here, so the subtraction cannot wrap.
    if (returned > outputLength || returned != static_cast<uint32_t>(got) - kAnswerHeader) {
        close();
        return errorGenFailure;
    }
    output.assign(answer.begin() + kAnswerHeader, answer.begin() + kAnswerHeader + returned);
    return 0;
}

} // namespace platform
