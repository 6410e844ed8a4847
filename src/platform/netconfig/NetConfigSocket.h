#pragma once

#include <cstdint>
#include <functional>

struct mnl_socket;
struct nlmsghdr;

namespace platform {

// One rtnetlink socket for the requests of one operation. Each answer is awaited at most five
// seconds, so a kernel that stays silent cannot hold the caller.
class NetConfigSocket {
public:
    // Sees every answer message but the final acknowledgement; returns false to stop reading.
    using Handler = std::function<bool(const nlmsghdr* message)>;

    NetConfigSocket();
    ~NetConfigSocket();
    NetConfigSocket(const NetConfigSocket&) = delete;
    NetConfigSocket& operator=(const NetConfigSocket&) = delete;

    // 0 when the socket is ready, else the errno of opening it.
    int openError() const { return failure; }

    // Sends the request (its sequence number is set here) and reads the answers until the
    // acknowledgement or the end of a dump. 0, or the errno the kernel answered (ETIME when it did
    // not answer in time).
    int exchange(nlmsghdr* request, const Handler& handler);

    // Room enough for one request or one batch of dump answers.
    static constexpr std::size_t kBufferSize = 32768;

private:
    mnl_socket* socket = nullptr;
    int failure = 0;
};

} // namespace platform
