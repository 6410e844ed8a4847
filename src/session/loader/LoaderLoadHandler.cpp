/*
 * Turns the bytes of one LOAD into an acknowledgement, a load and one reply, all through the
 * caller's send function. A request that cannot be parsed gets no answer at all; once
 * acknowledged, it gets a reply carrying either a handle or an error code. Errors thrown by the
 * load are caught here and become that code, so the caller sees only a handle or 0.
 */
#include "session/loader/LoaderLoadHandler.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "session/SessionErrors.h"
#include "session/loader/LoaderLoadRequest.h"
#include "session/loader/LoaderProtocol.h"
#include "session/loader/LoaderReply.h"

#include <exception>
#include <optional>

namespace {

bool sendReply(const LoaderLoadHandler::Send& send, const LoaderReply& reply) {
    bool dropped = false;
    const std::vector<uint8_t> bytes = reply.encode(dropped);
    if (dropped)
        LOG_WARNING("Loader: redirect strings of %zu bytes do not fit a reply; sent empty",
                    reply.redirectUrl.size() + reply.redirectTarget.size());
    // Strings that do not fit are left out, but the reply still goes out with its handle or error.
    return send(bytes.data(), bytes.size());
}

} // namespace

uint32_t LoaderLoadHandler::serve(const uint8_t* data, std::size_t size, const Send& send, bool full) {
    LoaderLoadRequest request;
    const LoaderLoadRequest::Parse parsed = request.parse(data, size);
    if (parsed == LoaderLoadRequest::Parse::Ignored)
        return 0;
    if (parsed == LoaderLoadRequest::Parse::Cut) {
        actions.alert(Ezo(session::kInvalidLoaderRequest));
        return 0;
    }
    // Nothing is loaded for a requester that is already gone.
    if (!send(loader::kAck, sizeof loader::kAck)) {
        LOG_DEBUG("Loader: the requester of %s went before the acknowledgement", request.name.c_str());
        return 0;
    }
    LoaderReply reply;
    std::copy(std::begin(request.requestId), std::end(request.requestId), reply.requestId);
    // Tested after the acknowledgement, so the requester receives the refusal as an ordinary reply
    // with its own request id.
    if (full) {
        LOG_WARNING("Loader: a connection more than the loader holds asked to load %s", request.name.c_str());
        reply.error = session::kLoaderConnectionRefused;
        sendReply(send, reply);
        return 0;
    }
    std::optional<Ezo> failure;
    try {
        reply.handle = actions.load(request, reply.redirectUrl, reply.redirectTarget);
        // An abandoned load is answered with an error and handle 0, but as failure stays empty,
        // neither alert nor loadFailed is called.
        if (reply.handle == loader::kLoadAbandoned) {
            reply.handle = 0;
            reply.error = session::kInternalError;
            reply.redirectUrl.clear();
            reply.redirectTarget.clear();
        }
    } catch (const Ezo& error) {
        failure = error;
    } catch (const std::exception& error) {
        // Whatever a load throws, the loader serves on and the requester hears of the failure.
        LOG_ERROR("Loader: loading %s failed: %s", request.name.c_str(), error.what());
        failure = Ezo(session::kInternalError);
    }
    if (failure) {
        // The load may have filled in the redirect strings before it threw, so the reply starts
        // afresh and the request id has to be copied again.
        reply = LoaderReply();
        std::copy(std::begin(request.requestId), std::end(request.requestId), reply.requestId);
        reply.error = failure->getCode();
        // Sent first, so the requester does not wait for alert and loadFailed.
        sendReply(send, reply);
        // Another load that runs is the user's own; this one just gives way.
        if (failure->getCode() != session::kLoadRunning)
            actions.alert(*failure);
        actions.loadFailed();
        return 0;
    }
    // A reply that cannot be sent does not undo the load: the handle is still returned, and the
    // caller decides what to do with it.
    if (!sendReply(send, reply))
        LOG_DEBUG("Loader: the reply for handle %u could not be sent", reply.handle);
    return reply.handle;
}
