/*
 * Creates and destroys a client context, and passes its worker's status reports to waiting callers
 * and to an optional callback. The worker reports through libqn_status_cb, which counts each
 * report under readyLock; libqn_wait_ready compares that count with the reports already seen.
 * Destruction wakes pending callers before the worker goes.
 */
#include "sysint/quillon/LibQN.h"

#include "sysint/quillon/LibQNRequest.h"
#include "sysint/quillon/LibQNWorker.h"

#include <chrono>
#include <new>

int libqn_create(LibQNContext** out) {
    return libqn_create(out, LibQNSettings());
}

int libqn_create(LibQNContext** out, const LibQNSettings& settings) {
    *out = nullptr;
    auto* context = new (std::nothrow) LibQNContext;
    if (context == nullptr) {
        libqn_log(1, "[LibQN] Failed to allocate memory for context object");
        return -1;
    }
    context->settings = settings;
    try {
        context->worker = new LibQNWorker(settings, libqn_status_cb, context);
    } catch (const std::exception&) {
        libqn_log(1, "[LibQN] FAILED TO CREATE EVENT NOTIFICATION HANDLE");
        // The constructor threw, so there is no worker and only the context has to be freed.
        delete context;
        return -1;
    }
    if (!context->worker->start()) {
        delete context->worker;
        delete context;
        return -1;
    }
    *out = context;
    return 0;
}

void libqn_destroy(LibQNContext** inout) {
    LibQNContext* context = *inout;
    if (context == nullptr)
        return;
    LibQNWorker* worker = context->worker;
    // Stops and joins the thread before anything it may touch goes.
    {
        // Cancelling completes each queued request with -1 and wakes its caller. The scope
        // releases the lock before the worker, through which it is reached, is deleted.
        std::lock_guard<std::mutex> guard(worker->queue().lock());
        worker->queue().cancelAll();
    }
    worker->setFlags(HELPER_ST_EXIT);
    delete worker;
    // The queue never frees requests, so the kept one is freed here, after cancelAll() has last
    // touched it.
    delete context->keptRequest;
    delete context;
    *inout = nullptr;
}

void libqn_status_cb(void* data, int status) {
    auto* context = static_cast<LibQNContext*>(data);
    if (status == 1)
        libqn_log(4, "[LibQN] READY!");
    else if (status == 3)
        libqn_log(1, "[LibQN] FAILED");
    {
        std::lock_guard<std::mutex> guard(context->readyLock);
        context->status = status;
        ++context->reported;
    }
    // Signalled and called back with readyLock released, so the callback may itself take that
    // lock.
    context->readyEvent.notify_all();
    if (context->callback != nullptr)
        context->callback(context->callbackData, status);
}

int libqn_wait_ready(LibQNContext* context, int* status, uint32_t ms) {
    if (context == nullptr || status == nullptr)
        return -1;
    std::unique_lock<std::mutex> guard(context->readyLock);
    // An auto-reset event: each report wakes one wait, and a report made before the wait counts.
    if (!context->readyEvent.wait_for(guard, std::chrono::milliseconds(ms),
                                      [context] { return context->reported != context->waited; }))
        return LIBQN_TIMEOUT;
    // Marks all reports so far as seen: with reported 3 and waited 1, this wait returns the latest
    // status and the next one needs a fourth report.
    context->waited = context->reported;
    *status = context->status;
    return 0;
}
