#include "driver/zoclientd/tcp/TcpConnection.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "platform/net/SocketOptions.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace zoclientd {

using namespace kshim;

namespace {

// Rounds of one direction per wake-up, so that one busy connection leaves the others their turn.
constexpr int ROUNDS_PER_PASS = 8;
// Probes of an application's socket left unanswered before the connection fails. A socket whose
// process has closed it answers while the kernel keeps its end (tcp_fin_timeout) and is reset
// after; one that answers nothing at all is given up after these.
constexpr int PROBES_UNANSWERED = 3;

void closeWithReset(int socket) {
    platform::setResetOnClose(socket);
    close(socket);
}

} // namespace

TcpConnection::TcpConnection(uint64_t id, int application, uint32_t processId,
                             std::chrono::milliseconds probe)
    : id(id), application(application), layer(processId), probe(probe) {}

TcpConnection::~TcpConnection() {
    if (Irp* irp = connecting) {
        connecting = nullptr;
        irp->IoStatus.Status = STATUS_CANCELLED;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
    if (endpoint != nullptr)
        layer.close(endpoint);
    if (address != nullptr)
        layer.close(address);
    if (finished) {
        close(application);
        if (remote >= 0)
            close(remote);
        return;
    }
    closeWithReset(application);
    if (remote >= 0)
        closeWithReset(remote);
}

TcpConnection::Outcome TcpConnection::move(SplicePipe& pipe, int from, int to, bool& ended, bool& shut,
                                           bool toRemote, LowerTransport& transport, bool& progress) {
    for (int round = 0; round < ROUNDS_PER_PASS; ++round) {
        bool moved = false;
        size_t count = 0;
        if (!ended && !pipe.full()) {
            const SplicePipe::Result filled = pipe.fill(from, count);
            if (filled == SplicePipe::Result::Failed)
                return Outcome::Broken;
            if (filled == SplicePipe::Result::End) {
                ended = moved = true;
                // Half closed, or its process gone: nothing the relay sends tells which while
                // the far side is silent, and a gone one must not hold the connection.
                if (toRemote)
                    platform::setKeepAlive(
                        from, static_cast<int>(std::chrono::ceil<std::chrono::seconds>(probe).count()),
                        PROBES_UNANSWERED);
            }
            if (filled == SplicePipe::Result::Moved) {
                moved = true;
                if (toRemote) {
                    auto verdict = std::make_shared<std::atomic<NTSTATUS>>(STATUS_PENDING);
                    layer.send(endpoint, static_cast<ULONG>(count),
                               [verdict](NTSTATUS status, ULONG_PTR) { verdict->store(status); });
                    if (!NT_SUCCESS(verdict->load()))
                        return Outcome::Refused;
                } else if (!NT_SUCCESS(transport.indicateReceive(endpoint, static_cast<ULONG>(count)))) {
                    return Outcome::Refused;
                }
            }
        }
        if (pipe.held() > 0) {
            const SplicePipe::Result drained = pipe.drain(to, count);
            if (drained == SplicePipe::Result::Failed)
                return Outcome::Broken;
            moved = moved || drained == SplicePipe::Result::Moved;
        }
        if (ended && pipe.held() == 0 && !shut) {
            // The one end passed on in order: closing after it ends the connection in order too.
            platform::setResetOnClose(to, false);
            shutdown(to, SHUT_WR);
            shut = true;
        }
        if (!moved)
            break;
        progress = true;
    }
    return Outcome::Going;
}

TcpConnection::Outcome TcpConnection::pump(LowerTransport& transport, bool& progress) {
    progress = false;
    Outcome outcome = move(up, application, remote, upEnded, upShut, true, transport, progress);
    if (outcome == Outcome::Going)
        outcome = move(down, remote, application, downEnded, downShut, false, transport, progress);
    if (outcome != Outcome::Going)
        return outcome;
    if (upShut && downShut) {
        finished = true;
        return Outcome::Finished;
    }
    return Outcome::Going;
}

uint32_t TcpConnection::applicationEvents() const {
    const bool toWrite = down.held() > 0 || (remoteRests && !downShut);
    return (upEnded || up.full() ? 0u : uint32_t{EPOLLIN}) | (toWrite ? uint32_t{EPOLLOUT} : 0u);
}

uint32_t TcpConnection::remoteEvents() const {
    if (state == State::Connecting)
        return EPOLLOUT;
    const bool toWrite = up.held() > 0 || (applicationRests && !upShut);
    return (downEnded || down.full() ? 0u : uint32_t{EPOLLIN}) | (toWrite ? uint32_t{EPOLLOUT} : 0u);
}

bool TcpConnection::restAfterHangUp(bool remoteSide) {
    bool& rests = remoteSide ? remoteRests : applicationRests;
    rests = remoteSide ? upShut : downShut;
    return rests;
}

} // namespace zoclientd
