/*
 * Lets a test open its own connection to the daemon, build messages byte by byte and read back the
 * status. The descriptor that connecting returns goes into the sending and stopping functions, and
 * the caller must close it. Message builders only fill memory, so a test can alter the bytes
 * before sending them.
 */
#include "driver/zoclientd/support/ControlSocket.h"

#include "driver/common/ActivateRequest.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/common/LittleEndian.h"
#include "platform/files/Paths.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace drivertest {

int rawController() {
    // A sequenced-packet socket keeps message boundaries, so one recv takes one whole message and
    // its length can be checked directly.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and the last byte is left out of the copy, so the path stays
    // terminated even when it is cut.
    std::strncpy(address.sun_path, platform::Paths::driverControlSocket().c_str(),
                 sizeof address.sun_path - 1);
    // Starts non-zero so that only four received zero bytes can pass as the greeting.
    uint8_t greeting[4] = {1, 1, 1, 1};
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        recv(fd, greeting, sizeof greeting, 0) != 4 || little_endian::get32(greeting) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

uint32_t answerTo(int fd, const std::vector<uint8_t>& message, int descriptors) {
    const int event = eventfd(0, EFD_CLOEXEC);
    // Every entry is the same eventfd; the receiver still gets a separate descriptor for each.
    std::vector<int> copies(static_cast<size_t>(descriptors), event);
    std::vector<uint8_t> control(CMSG_SPACE(sizeof(int) * copies.size()));
    iovec part{const_cast<uint8_t*>(message.data()), message.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    if (!copies.empty()) {
        header.msg_control = control.data();
        header.msg_controllen = control.size();
        cmsghdr* rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        // The length leaves out the trailing padding that the buffer's CMSG_SPACE includes: three
        // 4-byte descriptors count as 12 bytes of data here.
        rights->cmsg_len = CMSG_LEN(sizeof(int) * copies.size());
        std::memcpy(CMSG_DATA(rights), copies.data(), sizeof(int) * copies.size());
    }
    const bool sent = sendmsg(fd, &header, MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
    // Descriptors in flight hold their own reference, so closing ours does not affect the
    // receiver.
    close(event);
    uint8_t answer[64] = {};
    // A failed send or an answer under 8 bytes gives 0xFFFFFFFF, which a caller cannot tell from a
    // real status of that value.
    if (!sent || recv(fd, answer, sizeof answer, 0) < 8)
        return 0xFFFFFFFF;
    return little_endian::get32(answer);
}

std::vector<uint8_t> request(uint32_t code, uint32_t inputLength, uint32_t outputLength, size_t carried) {
    // The header takes 13 bytes: code at 0, one byte at 4, input length at 5, output length at 9.
    // The carried bytes stay zero, and their number is independent of the stated input length, so
    // the two can disagree.
    std::vector<uint8_t> message(13 + carried);
    little_endian::put32(message.data(), code);
    message[4] = 1;
    little_endian::put32(message.data() + 5, inputLength);
    little_endian::put32(message.data() + 9, outputLength);
    return message;
}

std::vector<uint8_t> activationMessage(uint64_t event, std::vector<std::pair<uint32_t, uint32_t>> ranges) {
    std::vector<ExceptionRange> entries;
    for (const auto& [from, to] : ranges)
        entries.push_back({from, to});
    // Two ranges given make three entries, and the length below has to count the closing one too.
    entries.push_back({0, 0});
    const size_t length = ActivateRequest::lengthFor(entries.size(), true);
    std::vector<uint8_t> message =
        request(IOCTL_CMD_ACTIVATE_DRIVER, static_cast<uint32_t>(length), 0, length);
    ActivateRequest{event, 0}.write(message.data() + 13, entries, true);
    return message;
}

bool stopOnArrival(int fd, pid_t process) {
    const int flags = fcntl(fd, F_GETFL);
    // O_ASYNC comes last: enabled earlier, an arrival could send the default SIGIO instead of
    // SIGSTOP, or find no owner set.
    return flags >= 0 && fcntl(fd, F_SETOWN, process) == 0 && fcntl(fd, F_SETSIG, SIGSTOP) == 0 &&
           fcntl(fd, F_SETFL, flags | O_ASYNC) == 0;
}

} // namespace drivertest
