/*
 * Drives each flush request through up to four steps in a fixed order and answers it with the bits
 * gathered in success. helper_flush decodes the message, helper_flush_names builds and lists the
 * request, and helper_flush_next runs steps until one has to wait or none is left. A waiting step
 * returns HELPER_LATER, and its timer or command callback later calls helper_flush_next again,
 * which goes on from the bits still set in remaining. Callbacks carry a handle instead of a
 * pointer, so one that comes after helper_flush_complete has freed the request finds nothing.
 */
#include "quillon/flush/HelperFlush.h"

#include "base/log/Logger.h"
#include "quillon/console/HelperCounter.h"
#include "quillon/flush/FlushSettings.h"
#include "quillon/flush/HelperFlushCheck.h"
#include "quillon/flush/HelperFlushCommands.h"
#include "quillon/flush/HelperFlushService.h"
#include "quillon/protocol/QRTPMessage.h"
#include "quillon/server/HelperClient.h"
#include "quillon/server/HelperCommand.h"

#include <event2/event.h>

#include <cstdint>
#include <list>
#include <new>

namespace {

// Bits outside this mask are dropped when the request is made and reach no step.
constexpr uint32_t kAllSteps =
    HELPER_FLUSH_DNSCACHE | HELPER_FLUSH_NBTSTAT | HELPER_FLUSH_IPCONFIG | HELPER_FLUSH_DNSCHECK;

// The requests being worked on, in order of arrival.
std::list<FlushRequest*>& pending() {
    static std::list<FlushRequest*> list;
    return list;
}

// Raised before use, so the first handle is 1 and 0 names no request.
uint64_t lastHandle = 0;

// Clears the step's bit; true when it was asked for.
bool take(FlushRequest* request, uint32_t step) {
    if ((request->remaining & step) == 0)
        return false;
    request->remaining &= ~step;
    return true;
}

} // namespace

int helper_flush(const uint8_t* frame, uint32_t length, ClientConnection* connection) {
    QRTPMessage message(frame, length);
    uint32_t requestId = 0;
    uint32_t bits = 0;
    message.readInt32(&requestId);
    message.readInt32(&bits);
    LOG_AT(5, "MSG: RECEIVED MESSAGE OF TYPE 0x%02x WITH COOKIE: %d", message.type(),
           static_cast<int>(requestId));
    // Taken before the steps run: answering may close the connection, and the raw pointer could
    // not be used afterwards to find that out.
    const ClientHandle handle = helper_client_handle(connection);
    switch (helper_flush_names(bits, requestId, handle)) {
    case HELPER_LATER:
        LOG_AT(4, "FLUSH: REQUEST QUEUED");
        return HELPER_LATER;
    case HELPER_FAILED:
        // No request was made, so nothing has been sent yet and the status reply is the only
        // answer.
        return helper_command_reply_status(requestId, HELPER_FLUSH_FAILED, connection);
    default:
        // Answered already: a connection that could not take the answer has been closed with it.
        return helper_client_find(handle) != nullptr ? HELPER_ANSWERED : HELPER_NO_ANSWER;
    }
}

int helper_flush_names(uint32_t bits, uint32_t requestId, ClientHandle connection) {
    auto* request = new (std::nothrow) FlushRequest;
    if (request == nullptr) {
        LOG_AT(1, "FLUSH: COULD NOT ALLOCATE MEMORY FOR REQUEST");
        return HELPER_FAILED;
    }
    const FlushSettings settings = helper_flush_settings();
    request->handle = ++lastHandle;
    request->requestId = requestId;
    request->remaining = bits & kAllSteps;
    request->connection = connection;
    request->service = settings.service;
    request->winsCommand = settings.winsCommand;
    request->dnsCommand = settings.dnsCommand;
    // A null timer does not stop the request; only a step that has to wait for the service fails
    // then.
    request->timer = helper_flush_new_timer(request);
    // Listed from the start: a callback that comes before this returns must find it.
    pending().push_back(request);
    return helper_flush_next(request);
}

int helper_flush_next(FlushRequest* request) {
    if (take(request, HELPER_FLUSH_DNSCACHE)) {
        // Set before the restart is tried, because a restart that waits returns from here and the
        // later call must still find the check due.
        request->remaining |= HELPER_FLUSH_DNSCHECK;
        helper_counter_add("flush.dnscache");
        const int result = helper_flush_dnscache(request);
        if (result == HELPER_LATER)
            return HELPER_LATER;
        if (result == 0)
            request->success |= HELPER_FLUSH_DNSCACHE;
    }
    if (take(request, HELPER_FLUSH_NBTSTAT)) {
        helper_counter_add("flush.nbtstat");
        // A command that could not be started leaves its success bit clear, and the next step runs
        // all the same.
        if (helper_flush_nbtstat(request) == HELPER_LATER)
            return HELPER_LATER;
    }
    if (take(request, HELPER_FLUSH_IPCONFIG)) {
        helper_counter_add("flush.ipconfig");
        if (helper_flush_ipconfig(request) == HELPER_LATER)
            return HELPER_LATER;
    }
    // The check is for a restart without its success bit; that is also the case when a request
    // asks for the check alone.
    if (take(request, HELPER_FLUSH_DNSCHECK) && (request->success & HELPER_FLUSH_DNSCACHE) == 0) {
        helper_counter_add("flush.dnscheck");
        helper_flush_check(request->service);
    }
    helper_flush_complete(request);
    return 0;
}

void helper_flush_complete(FlushRequest* request) {
    LOG_AT(4, "FLUSH: STATUS 0x%02x", request->success);
    // The result is not looked at: the request ends here even when its client has gone.
    helper_flush_reply(request->success, request->requestId, request->connection);
    if (request->timer != nullptr)
        event_free(request->timer);
    pending().remove(request);
    delete request;
}

int helper_flush_reply(uint32_t value, uint32_t requestId, ClientHandle connection) {
    QRTPMessage reply(HELPER_MSG_REPLY);
    reply.writeInt32(requestId).writeInt32(value);
    return helper_client_reply_later(reply.data(), reply.length(), connection);
}

FlushRequest* helper_flush_find(uint64_t handle) {
    for (FlushRequest* request : pending()) {
        if (request->handle == handle)
            return request;
    }
    return nullptr;
}

void* helper_flush_argument(const FlushRequest* request) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(request->handle));
}

FlushRequest* helper_flush_from_argument(void* argument) {
    return helper_flush_find(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(argument)));
}

void helper_flush_fini() {
    // Detached before the requests are freed, so that no command reports back during the loop;
    // each completion takes the front entry off the list, which is what ends the loop.
    helper_flush_commands_fini();
    while (!pending().empty())
        helper_flush_complete(pending().front());
    helper_flush_check_fini();
}

unsigned helper_flush_pending_count() {
    return static_cast<unsigned>(pending().size());
}
