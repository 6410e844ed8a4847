#pragma once

#include "sysint/quillon/LibQNLog.h"
#include "sysint/quillon/LibQNSettings.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

class LibQNWorker;
struct LibQNRequest;

// The client of the privileged service: one context per operation, with its own worker thread and
// loopback connection. Results: 0 success, -1 failure, -5 time-out, else the reply's status.

constexpr int LIBQN_TIMEOUT = -5;

// The statuses a context reports: ready, the service wants an upgrade, failed, and refused (the
// service closed the connection before its challenge: it does not serve this program's user, and
// the context does not try again).
constexpr int LIBQN_STATUS_READY = 1;
constexpr int LIBQN_STATUS_UPGRADE = 2;
constexpr int LIBQN_STATUS_FAILED = 3;
constexpr int LIBQN_STATUS_REFUSED = 4;

using LibQNStatusCallback = void (*)(void* data, int status);

struct LibQNContext {
    LibQNSettings settings;
    uint32_t counter = 0;
    // The ready event: `reported` counts status reports; waiters remember where they started.
    std::mutex readyLock;
    std::condition_variable readyEvent;
    uint64_t reported = 0;
    int status = 3;
    LibQNWorker* worker = nullptr;
    LibQNStatusCallback callback = nullptr;
    void* callbackData = nullptr;
    uint64_t waited = 0; // the reports a waiter has seen
    LibQNRequest* keptRequest = nullptr;
};

// With the product's settings, or the given ones.
int libqn_create(LibQNContext** out);
int libqn_create(LibQNContext** out, const LibQNSettings& settings);
void libqn_destroy(LibQNContext** context);
// Waits up to ms for the next status report: 0 with *status, -5 on time-out, -1 on failure.
int libqn_wait_ready(LibQNContext* context, int* status, uint32_t ms);
// Where the worker's status reports go.
void libqn_status_cb(void* data, int status);

int libqn_flush(LibQNContext* context, uint32_t timeout);
int libqn_acquire(LibQNContext* context, uint32_t timeout, uint32_t address, uint32_t server, int* code);
int libqn_release(LibQNContext* context, uint32_t timeout, uint32_t address);
int libqn_add_dns_suffix(LibQNContext* context, uint32_t timeout, const char* suffix);
int libqn_remove_dns_suffix(LibQNContext* context, uint32_t timeout, const char* suffix);
// Timeout 0: sent without waiting; the request is kept in the context until the next such call.
int libqn_execute(LibQNContext* context, uint32_t timeout, const char* command);
int libqn_install_driver(LibQNContext* context, uint32_t timeout, const char* path, const uint8_t* md5,
                         uint32_t version);
