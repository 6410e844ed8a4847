/*
 * Builds the execute and install driver requests. With a timeout, both go through libqn_transact
 * and return its result. An execute with timeout 0 is queued and returns at once; the context then
 * owns the request, as no caller waits to free it, until the next such call or libqn_destroy.
 */
#include "sysint/quillon/LibQN.h"

#include "quillon/protocol/HelperMessageTypes.h"
#include "quillon/protocol/QRTPBlob.h"
#include "quillon/protocol/QRTPMessage.h"
#include "sysint/quillon/LibQNLog.h"
#include "sysint/quillon/LibQNReply.h"
#include "sysint/quillon/LibQNRequest.h"
#include "sysint/quillon/LibQNTransact.h"
#include "sysint/quillon/LibQNWorker.h"

#include <string>

namespace {

constexpr uint32_t kExecuteDigestSize = 16;

// The kept request leaves the queue before it is freed: the worker may still be about to send it.
void dropKept(LibQNContext* context) {
    if (context->keptRequest == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(context->worker->queue().lock());
        // Removing a request that has already completed and left the queue does nothing.
        context->worker->queue().remove(context->keptRequest);
    }
    delete context->keptRequest;
    context->keptRequest = nullptr;
}

} // namespace

int libqn_execute(LibQNContext* context, uint32_t timeout, const char* command) {
    const LibQNTexts texts = libqn_texts("execute");
    // Captures by reference, so the body must be written before this function returns.
    const LibQNBodyWriter body = [&](QRTPMessage& message) {
        message.writeInt32(timeout).writeString(command);
    };
    if (context != nullptr && timeout == 0) {
        // keptRequest holds just one, so the earlier request goes first; if it is still queued, it
        // is withdrawn unsent.
        dropKept(context);
        context->keptRequest = libqn_make_request(context, HELPER_MSG_EXECUTE, texts, body, 0);
        return context->keptRequest != nullptr ? 0 : -1;
    }
    std::string errorText;
    const int result = libqn_transact(
        context, timeout, HELPER_MSG_EXECUTE, texts, body,
        [&](const uint8_t* frame, uint32_t length) { libqn_reply_text(frame, length, errorText); });
    // Negative results show in two's complement: -5 prints as 0xfffffffb.
    libqn_log(4, "[LibQN] STATUS: 0x%02x", result);
    // The service refused the command or could not start it.
    if (!errorText.empty())
        libqn_log(1, "[LibQN] The service did not run the command: %s", errorText.c_str());
    return result;
}

int libqn_install_driver(LibQNContext* context, uint32_t timeout, const char* path, const uint8_t* md5,
                         uint32_t version) {
    const LibQNTexts texts{"[LibQN] Could not build request to install driver",
                           "[LibQN] Could not queue request to install driver"};
    return libqn_transact(context, timeout, HELPER_MSG_INSTALL_DRIVER, texts, [&](QRTPMessage& message) {
        // The digest's length is not passed in: md5 must point to at least 16 bytes.
        message.writeString(path).writeBlob(QRTPBlob{md5, kExecuteDigestSize}).writeInt32(version);
    });
}
