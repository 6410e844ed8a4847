/*
 * Routes a request frame to its handler by using the frame's first byte as index into a 256-entry
 * array. Init fills that array from the command table and then lays the replacements over it; fini
 * empties it, so until the next init each frame counts as unhandled.
 */
#include "quillon/server/HelperCommand.h"

#include "base/log/Logger.h"
#include "quillon/protocol/QRTPMessage.h"
#include "quillon/server/HelperClient.h"

#include <array>

namespace {

// Indexed by the type byte; filled from helper_command_table by the module's init.
std::array<HelperCommandHandler, 256> handlers{};
std::array<HelperCommandHandler, 256> replacements{};

} // namespace

// Goes into a second array, so it reaches the live handlers only at the next init and outlasts a
// fini.
void helper_command_set_handler(uint8_t type, HelperCommandHandler handler) {
    replacements[type] = handler;
}

int helper_command_init() {
    handlers.fill(nullptr);
    for (unsigned index = 0; index < helper_command_table_size; ++index)
        handlers[helper_command_table[index].type] = helper_command_table[index].handler;
    for (size_t type = 0; type < replacements.size(); ++type) {
        if (replacements[type] != nullptr)
            handlers[type] = replacements[type];
    }
    return 0;
}

void helper_command_fini() {
    handlers.fill(nullptr);
}

int helper_command_process(const uint8_t* frame, uint32_t length, ClientConnection* connection) {
    // An empty frame has no type byte to read, so it takes the same path as an unknown type.
    const HelperCommandHandler handler = length > 0 ? handlers[frame[0]] : nullptr;
    if (handler == nullptr) {
        LOG_ERROR("Unhandled QRTP Message");
        return HELPER_FAILED;
    }
    return handler(frame, length, connection);
}

int helper_command_reply_status(uint32_t requestId, uint32_t status, ClientConnection* connection) {
    QRTPMessage reply(HELPER_MSG_REPLY);
    reply.writeInt32(requestId).writeInt32(status);
    return helper_client_reply(reply.data(), reply.length(), connection) == 0 ? HELPER_ANSWERED
                                                                              : HELPER_FAILED;
}

int helper_command_nop(const uint8_t*, uint32_t, ClientConnection*) {
    return HELPER_NO_ANSWER;
}
