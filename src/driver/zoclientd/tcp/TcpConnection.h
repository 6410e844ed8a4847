#pragma once

// One redirected TCP connection in the daemon: the application's socket as the relay accepted it,
// the objects the daemon's socket layer opened for it in the application's name, the daemon's own
// socket to the rewrite or the original destination, and the two pipes between them. Owned and
// used by the relay's loop thread only.

#include "driver/kshim/io/FileObject.h"
#include "driver/kshim/io/Irp.h"
#include "driver/zoclientd/tcp/SplicePipe.h"
#include "driver/zoclientd/transport/LowerTransport.h"
#include "driver/zoclientd/transport/SocketLayer.h"
#include "platform/net/Resolve.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace zoclientd {

class TcpConnection {
public:
    enum class State { Asking, Connecting, Relaying };
    // What a pass of the pump came to.
    enum class Outcome { Going, Finished, Refused, Broken };

    // Both sockets are set to reset on close from the start (the application's when accepted); the
    // end of one side, passed on in order, disarms the other's. Once the application has ended its
    // side, its socket is asked after every `probe` (rounded up to a second).
    TcpConnection(uint64_t id, int application, uint32_t processId, std::chrono::milliseconds probe);
    // Closes both sockets (the application's with a reset unless it finished) and the objects.
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Moves what both sides allow. Each piece received from the far side passes the core's receive
    // path and each piece from the application its send path before it moves on; a refusal ends
    // the connection ends. progress: whether anything moved or ended.
    Outcome pump(LowerTransport& transport, bool& progress);
    // The events each socket is watched for now.
    uint32_t applicationEvents() const;
    uint32_t remoteEvents() const;
    // After a hang-up of one socket that moved nothing: whether it hung up in order, the relay
    // having shut its sending side and its peer having ended. Such a socket still holds what its
    // peer sent last and stays readable to its end, so it leaves the watch (its lasting hang-up
    // would wake the loop without end) and the other socket's room drives what is left.
    bool restAfterHangUp(bool remoteSide);
    bool resting(bool remoteSide) const { return remoteSide ? remoteRests : applicationRests; }

    const uint64_t id;
    const int application;
    int remote = -1;
    platform::Ipv4Endpoint source;   // the application's own end-point
    platform::Ipv4Endpoint original; // where the application connected
    // Where the relay's own socket connects, from where (known only toward other than loopback), and
    // how often its connect was made again.
    platform::Ipv4Endpoint remoteTo;
    platform::Ipv4Endpoint remoteFrom;
    unsigned reconnects = 0;
    SocketLayer layer;
    kshim::FileObject* address = nullptr;
    kshim::FileObject* endpoint = nullptr;
    State state = State::Asking;
    kshim::Irp* connecting = nullptr; // the connect passed down, until the socket says how it went
    bool finished = false;            // both directions ended in order

    SplicePipe up;   // application to remote
    SplicePipe down; // remote to application

private:
    // One direction: the result of moving from `from` through the pipe into `to`.
    Outcome move(SplicePipe& pipe, int from, int to, bool& ended, bool& shut, bool toRemote,
                 LowerTransport& transport, bool& progress);

    const std::chrono::milliseconds probe;
    bool upEnded = false;
    bool downEnded = false;
    bool upShut = false;
    bool downShut = false;
    bool applicationRests = false;
    bool remoteRests = false;
};

} // namespace zoclientd
