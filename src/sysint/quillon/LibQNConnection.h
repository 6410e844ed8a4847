#pragma once

#include "platform/net/Resolve.h"

#include <cstdint>
#include <vector>

// The loopback connection of one worker: a non-blocking socket and its two frame buffers. Used by
// the worker thread alone; it turns socket readiness into events for the worker.
class LibQNConnection {
public:
    static constexpr uint32_t kBufferSize = 4096;
    static constexpr uint32_t kHeaderSize = 3;

    enum class Event { None, Connected, Data, Writable, Closed, Error };

    LibQNConnection();
    ~LibQNConnection();
    LibQNConnection(const LibQNConnection&) = delete;
    LibQNConnection& operator=(const LibQNConnection&) = delete;

    // False when the connect could not be started (logged).
    bool connect(const platform::Ipv4Endpoint& peer);

    int socket() const { return fd; }
    // The poll interest of the socket now (read always; write while connecting or sending).
    unsigned interest() const;

    // What the socket's readiness (PollInterest bits) means; for Data, frame() holds one whole
    // frame until the next call.
    Event handle(unsigned ready);

    const uint8_t* frame() const { return receiveBuffer.data(); }
    uint32_t frameLength() const { return receivedLength; }

    // The send buffer, when empty, for a frame to be written into.
    uint8_t* sendBuffer() { return sendData.data(); }
    bool sendEmpty() const { return sendLength == 0; }
    // Sends the frame of that length now in the send buffer: 1 all sent, 0 the rest waits for
    // room, -1 failure (logged).
    int send(uint32_t length);
    // Sends what is left: 1 all sent (or nothing was left), 0 still waiting, -1 failure.
    int flush();

private:
    Event receive();

    int fd = -1;
    bool connecting = false;
    bool connected = false;
    std::vector<uint8_t> receiveBuffer;
    uint32_t receiveDone = 0;
    uint32_t receivedLength = 0;
    std::vector<uint8_t> sendData;
    uint32_t sendLength = 0;
    uint32_t sendDone = 0;
};
