#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct RestartDNSCacheServiceResult;

// Stands for the main dialog's window as the target of WM_RESTART_DNSCACHE_SERVICE_RESULT: the
// worker hands it the finished record when it is still there (a weak pointer that has not expired).
class RestartDnsCacheResultReceiver {
public:
    virtual ~RestartDnsCacheResultReceiver() = default;
    // Called on the worker thread; the receiver owns the record from here on.
    virtual void post(std::unique_ptr<RestartDNSCacheServiceResult> result) = 0;
};

// One DNS cache restart: made by the caller, filled by its worker thread, then handed to the
// receiver or dropped.
struct RestartDNSCacheServiceResult {
    std::weak_ptr<RestartDnsCacheResultReceiver> target; // empty: nobody wants the outcome
    int timeout = 0;                                     // ms, for the restart or the service's flush
    uint32_t threadId = 0;                               // the worker's thread id
    bool success = false;
    std::string errorText; // on failure: the error's user message with its code
    int64_t startTime = 0; // seconds since 1970
    int64_t endTime = 0;
};
