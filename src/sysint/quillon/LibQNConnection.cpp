/*
 * Moves length-prefixed frames over a non-blocking socket. connect() starts the connection; after
 * that the worker polls for interest() and passes the readiness to handle(), which finishes the
 * connect, collects a frame piece by piece or continues a partly sent one. receiveDone and
 * sendDone keep the progress between calls.
 */
#include "sysint/quillon/LibQNConnection.h"

#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "platform/net/SocketIo.h"
#include "platform/net/SocketPoll.h"
#include "sysint/quillon/LibQNLog.h"

LibQNConnection::LibQNConnection() : receiveBuffer(kBufferSize), sendData(kBufferSize) {}

LibQNConnection::~LibQNConnection() {
    platform::closeSocket(fd);
}

bool LibQNConnection::connect(const platform::Ipv4Endpoint& peer) {
    uint32_t error = 0;
    fd = platform::createTcpSocket(error);
    // If the socket could not be made, || skips the second call and error keeps the first one's
    // code. The destructor closes fd after a failure too.
    if (fd == platform::kInvalidSocket || (error = platform::setNonBlocking(fd, true)) != 0) {
        libqn_log(1, "[LibQN] Could not connect, %d", static_cast<int>(error));
        return false;
    }
    bool now = false;
    error = platform::startConnect(fd, peer, now);
    if (error != 0) {
        libqn_log(1, "[LibQN] Could not connect, %d", static_cast<int>(error));
        return false;
    }
    // Even a connect that stood at once is reported by the first write-ready.
    connecting = true;
    return true;
}

unsigned LibQNConnection::interest() const {
    unsigned wanted = platform::PollRead;
    // An idle socket is nearly always writable, so asking for write without need would make polls
    // return at once.
    if (connecting || sendLength != 0)
        wanted |= platform::PollWrite;
    return wanted;
}

LibQNConnection::Event LibQNConnection::handle(unsigned ready) {
    if (connecting) {
        if ((ready & (platform::PollWrite | platform::PollRead | platform::PollHangUp)) == 0)
            return Event::None;
        connecting = false;
        // Readiness ends the attempt but does not tell its result, so the outcome is asked for.
        const uint32_t error = platform::connectOutcome(fd);
        if (error != 0) {
            libqn_log(1, "[LibQN] CONNECTION: ENCOUNTERED ERROR (%d)", static_cast<int>(error));
            return Event::Error;
        }
        connected = true;
        return Event::Connected;
    }
    // Reading goes before writing, and a hang-up is read too, so data that arrived before the
    // close can still be delivered.
    if ((ready & (platform::PollRead | platform::PollHangUp)) != 0)
        return receive();
    if ((ready & platform::PollWrite) != 0 && sendLength != 0) {
        const int sent = flush();
        if (sent < 0)
            return Event::Error;
        return sent > 0 ? Event::Writable : Event::None;
    }
    return Event::None;
}

LibQNConnection::Event LibQNConnection::receive() {
    // The header is read alone first, then just the body it announces, so bytes of the next frame
    // stay in the socket. With length bytes 0x01 0x02 the body is 258 and need becomes 261.
    uint32_t need = kHeaderSize;
    if (receiveDone >= kHeaderSize) {
        const uint32_t body = static_cast<uint32_t>(receiveBuffer[1]) << 8 | receiveBuffer[2];
        need = kHeaderSize + body;
    }
    uint32_t error = 0;
    const int got = platform::receiveSome(fd, receiveBuffer.data() + receiveDone, need - receiveDone, error);
    if (got < 0) {
        if (error == 10035)
            return Event::None;
        libqn_log(1, "[LibQN] CONNECTION: COULD NOT RECEIVE DATA (%d)", static_cast<int>(error));
        return Event::Error;
    }
    if (got == 0) {
        libqn_log(1, "[LibQN] CONNECTION: CONNECTION CLOSED (%d)", 0);
        return Event::Closed;
    }
    receiveDone += static_cast<uint32_t>(got);
    // Checked as soon as the header is whole, before body bytes are asked for: 4096 - 3 allows a
    // body of 4093, and a larger one would overrun the buffer.
    if (receiveDone == kHeaderSize) {
        const uint32_t body = static_cast<uint32_t>(receiveBuffer[1]) << 8 | receiveBuffer[2];
        if (body > kBufferSize - kHeaderSize) {
            libqn_log(1, "[LibQN] CONNECTION: MESSAGE TOO LARGE (%d)", static_cast<int>(body));
            return Event::Error;
        }
        need = kHeaderSize + body;
    }
    // An empty body is complete with its header.
    if (receiveDone < need)
        return Event::None;
    receivedLength = receiveDone;
    receiveDone = 0;
    return Event::Data;
}

int LibQNConnection::send(uint32_t length) {
    // Overwrites the progress of an earlier frame, so call this only while sendEmpty() is true.
    sendLength = length;
    sendDone = 0;
    return flush();
}

int LibQNConnection::flush() {
    while (sendDone < sendLength) {
        uint32_t error = 0;
        const int sent = platform::sendNow(fd, sendData.data() + sendDone, sendLength - sendDone, error);
        if (sent < 0) {
            libqn_log(1, "[LibQN] CONNECTION: COULD NOT WRITE DATA (%d)", static_cast<int>(error));
            return -1;
        }
        // No room now: sendDone keeps the position, and sendLength stays nonzero so that
        // interest() goes on asking for write.
        if (sent == 0)
            return 0;
        sendDone += static_cast<uint32_t>(sent);
    }
    sendLength = 0;
    sendDone = 0;
    return 1;
}
