/*
 * Turns a call into a numbered request, hands it to the context's worker and blocks until a reply
 * or the timeout. The request is written into its own buffer, appended to the worker's queue under
 * the queue's lock and announced with a flag; the worker later copies the reply into that same
 * buffer. The queue is given a raw pointer, so libqn_transact takes the request off the queue
 * before its memory goes.
 */
#include "sysint/quillon/LibQN.h"

#include "platform/system/Clock.h"
#include "quillon/protocol/HelperMessageTypes.h"
#include "quillon/protocol/QRTPMessage.h"
#include "quillon/protocol/QRTPMessageException.h"
#include "sysint/quillon/LibQNReply.h"
#include "sysint/quillon/LibQNRequest.h"
#include "sysint/quillon/LibQNTransact.h"
#include "sysint/quillon/LibQNWorker.h"

#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <unistd.h>

namespace {

constexpr uint32_t kMaxRequestId = 10000;
constexpr uint32_t kFlushEverything = 7;

// Ids run from 1 to 10000 and then wrap: 9999 gives 10000, 10000 gives 1, and 0 is not handed out.
uint32_t nextId(LibQNContext* context) {
    context->counter = context->counter >= kMaxRequestId ? 1 : context->counter + 1;
    return context->counter;
}

std::unique_ptr<LibQNRequest> build(LibQNContext* context, uint8_t type, const LibQNBodyWriter& body) {
    std::unique_ptr<LibQNRequest> request(new (std::nothrow) LibQNRequest);
    if (!request) {
        libqn_log(1, "[LibQN] Could not allocate buffer for request");
        return nullptr;
    }
    request->context = context;
    request->id = nextId(context);
    try {
        // The id goes in ahead of the body because the worker matches a reply to its request by
        // id. A QRTPMessageException, also one thrown by the body writer, drops the request, but
        // its id stays used up.
        QRTPMessage message(type, request->message, LibQNRequest::kMessageSize);
        message.writeInt32(request->id);
        body(message);
        request->length = message.length();
    } catch (const QRTPMessageException&) {
        libqn_log(1, "[LibQN] Could not create new message");
        return nullptr;
    }
    return request;
}

bool enqueue(LibQNContext* context, LibQNRequest* request, uint32_t timeout) {
    LibQNWorker* worker = context->worker;
    {
        // The deadline is set before the append and under the lock, since the worker may look for
        // expired requests as soon as the lock is free. At 5000 ms on the clock, a timeout of 2000
        // gives 7000.
        std::lock_guard<std::mutex> guard(worker->queue().lock());
        request->timeout = timeout;
        request->deadline = platform::Clock::current().monotonicMilliseconds() + timeout;
        if (!worker->queue().append(request)) {
            libqn_log(1, "[LibQN] Could not queue new request");
            return false;
        }
    }
    // Set after the append, so a worker woken by the flag finds the request.
    worker->setFlags(HELPER_ST_QUEUED);
    return true;
}

// Waits for the answer; the request leaves the queue before the caller frees it.
int await(LibQNContext* context, LibQNRequest* request) {
    LibQNQueue& queue = context->worker->queue();
    std::unique_lock<std::mutex> guard(queue.lock());
    // Waiting gives up the lock, which the worker needs to deliver the reply. The predicate covers
    // a reply that came before the wait began, and spurious wakeups.
    const bool completed = request->event.wait_for(guard, std::chrono::milliseconds(request->timeout),
                                                   [request] { return request->completed; });
    queue.remove(request);
    if (!completed) {
        libqn_log(4, "[LibQN] Wait timeout %dms", static_cast<int>(request->timeout));
        return LIBQN_TIMEOUT;
    }
    libqn_log(4, "[LibQN] RECEIVED REPLY, STATUS(0x%02x)", request->status);
    return request->status;
}

} // namespace

LibQNTexts libqn_texts(const char* what) {
    const std::string name(what);
    return {"[LibQN] Could not build request for " + name, "[LibQN] Could not queue request for " + name};
}

// The request returned is still queued: the caller owns it, but must take it off the queue before
// freeing it.
LibQNRequest* libqn_make_request(LibQNContext* context, uint8_t type, const LibQNTexts& texts,
                                 const LibQNBodyWriter& body, uint32_t timeout) {
    if (context == nullptr)
        return nullptr;
    std::unique_ptr<LibQNRequest> request = build(context, type, body);
    if (!request) {
        libqn_log(1, "%s", texts.build.c_str());
        return nullptr;
    }
    if (!enqueue(context, request.get(), timeout)) {
        libqn_log(1, "%s", texts.queue.c_str());
        return nullptr;
    }
    return request.release();
}

uint32_t libqn_process_id(const LibQNContext* context) {
    return context->settings.processId != 0 ? context->settings.processId : static_cast<uint32_t>(getpid());
}

int libqn_transact(LibQNContext* context, uint32_t timeout, uint8_t type, const LibQNTexts& texts,
                   const LibQNBodyWriter& body, const LibQNReplyReader& reader) {
    std::unique_ptr<LibQNRequest> request(libqn_make_request(context, type, texts, body, timeout));
    if (!request)
        return -1;
    const int result = await(context, request.get());
    // Past this point the state still matters: only an answered request's buffer holds a reply
    // frame, otherwise it holds the bytes that were to be sent.
    if (result == LIBQN_TIMEOUT)
        return result;
    // Off the queue now, so the worker no longer writes to it.
    if (reader && request->state == LibQNRequestState::Answered)
        reader(request->message, request->length);
    return result;
}

int libqn_flush(LibQNContext* context, uint32_t timeout) {
    return libqn_transact(context, timeout, HELPER_MSG_FLUSH, libqn_texts("flush"),
                          [](QRTPMessage& message) { message.writeInt32(kFlushEverything); });
}

int libqn_acquire(LibQNContext* context, uint32_t timeout, uint32_t address, uint32_t server, int* code) {
    // Stays 0 unless the reader finds a code; the caller's *code is then left as it was.
    uint32_t reported = 0;
    // The body carries server, address and process id in that order, unlike the parameters.
    // Capturing by reference works because both functions run before libqn_transact returns.
    const int result = libqn_transact(
        context, timeout, HELPER_MSG_ACQUIRE_IP, libqn_texts("acquire"),
        [&](QRTPMessage& message) {
            message.writeInt32(server).writeInt32(address).writeInt32(libqn_process_id(context));
        },
        [&](const uint8_t* frame, uint32_t length) { libqn_reply_code(frame, length, reported); });
    if (code != nullptr && reported != 0)
        *code = static_cast<int>(reported);
    return result;
}

int libqn_release(LibQNContext* context, uint32_t timeout, uint32_t address) {
    return libqn_transact(context, timeout, HELPER_MSG_RELEASE_IP, libqn_texts("release"),
                          [&](QRTPMessage& message) { message.writeInt32(address); });
}

int libqn_add_dns_suffix(LibQNContext* context, uint32_t timeout, const char* suffix) {
    return libqn_transact(context, timeout, HELPER_MSG_ADD_DNS_SUFFIX, libqn_texts("acquire DNS suffix"),
                          [&](QRTPMessage& message) { message.writeString(suffix); });
}

int libqn_remove_dns_suffix(LibQNContext* context, uint32_t timeout, const char* suffix) {
    return libqn_transact(context, timeout, HELPER_MSG_REMOVE_DNS_SUFFIX, libqn_texts("release DNS suffix"),
                          [&](QRTPMessage& message) { message.writeString(suffix); });
}
