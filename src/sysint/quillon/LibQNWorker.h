#pragma once

#include "platform/net/EventWaker.h"
#include "sysint/quillon/LibQNConnection.h"
#include "sysint/quillon/LibQNQueue.h"
#include "sysint/quillon/LibQNSettings.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

constexpr uint32_t HELPER_ST_STOP = 0x01;
constexpr uint32_t HELPER_ST_START = 0x02;
constexpr uint32_t HELPER_ST_CONNECTING = 0x04;
constexpr uint32_t HELPER_ST_CHALLENGE = 0x08;
constexpr uint32_t HELPER_ST_SEND_PENDING = 0x10;
constexpr uint32_t HELPER_ST_READY = 0x20;
constexpr uint32_t HELPER_ST_QUEUED = 0x40;
constexpr uint32_t HELPER_ST_EXIT = 0x80;
constexpr uint32_t HELPER_ST_START_DELAY = 0x100;

// The thread "HelperClientThread" of one context: keeps the connection to the service, answers its
// challenge, sends queued requests and hands replies to them by id. It never waits for a caller;
// callers reach it through the queue and the flags, each change of which wakes it.
class LibQNWorker {
public:
    using StatusFunction = void (*)(void* data, int status);

    LibQNWorker(const LibQNSettings& settings, StatusFunction statusFunction, void* statusData);
    // Sets HELPER_ST_EXIT and waits for the thread.
    ~LibQNWorker();
    LibQNWorker(const LibQNWorker&) = delete;
    LibQNWorker& operator=(const LibQNWorker&) = delete;

    // Starts the thread with HELPER_ST_START set; false when it could not be made.
    bool start();

    LibQNQueue& queue() { return requests; }
    void setFlags(uint32_t bits);

private:
    void run();
    void step();
    void onEvent(LibQNConnection::Event event);
    bool handleChallenge();
    bool handleReply();
    // 1 nothing left to send, 0 a send waits for room, -1 failure.
    int sendQueued();
    void clearFlags(uint32_t bits);
    void restart();
    void report(int status);
    int64_t waitTime();

    const LibQNSettings settings;
    const StatusFunction statusFunction;
    void* const statusData;
    platform::EventWaker notifyEvent;
    std::atomic<uint32_t> flags{0};
    std::unique_ptr<LibQNConnection> connection;
    LibQNQueue requests;
    std::thread thread;
};
