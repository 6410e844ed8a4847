#pragma once

#include "session/loader/LoaderProtocol.h"

#include <array>
#include <cstddef>
#include <cstdint>

// One TCP connection of the loader: first waiting for its LOAD, then, once that loaded, holding
// the configuration until it closes or sends a DESTROY. Never waits on its socket; owns it.
class LoaderPeer {
public:
    enum class Read {
        Waiting,  // more of the message is due
        Complete, // data() holds a message
        Closed,   // ended or failed
    };

    LoaderPeer(int socket, int64_t deadline);
    ~LoaderPeer();
    LoaderPeer(const LoaderPeer&) = delete;
    LoaderPeer& operator=(const LoaderPeer&) = delete;

    int socket() const { return fd; }
    int64_t deadline() const { return requestDeadline; }

    // Takes what has arrived of the request. It is complete when its length field is covered,
    // when it holds a whole LOAD (the text after the name ended too), when kMaxMessage bytes are
    // in, or when the peer stopped sending after some bytes.
    Read readRequest();
    // What has arrived holds a LOAD up to its configuration name's NUL.
    bool holdsNamedLoad() const;
    // One message after the load (at most kMaxReply bytes); Waiting when nothing was there.
    Read readControl();
    const uint8_t* data() const { return buffer.data(); }
    std::size_t size() const { return received; }
    // Forgets the message; its bytes may hold cookies.
    void clear();

    // All of the bytes or false: a fresh connection's send buffer takes a reply at once, so a
    // peer that lets it fill is dropped rather than waited for.
    bool send(const uint8_t* bytes, std::size_t count);
    // Both directions, then closed; the object stays until its owner drops it.
    void close();
    bool isClosed() const { return fd < 0; }

    uint32_t handle = 0; // of the configuration it loaded

private:
    int fd;
    int64_t requestDeadline;
    std::array<uint8_t, loader::kMaxReply> buffer{};
    std::size_t received = 0;
};
