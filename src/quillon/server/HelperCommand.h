#pragma once

#include "quillon/protocol/HelperMessageTypes.h"
#include "quillon/server/ClientConnection.h"

#include <cstdint>

// What a request handler returns.
constexpr int HELPER_ANSWERED = 0;   // the reply was sent
constexpr int HELPER_FAILED = -1;    // failure (as a rule the reply could not be sent): close
constexpr int HELPER_LATER = -2;     // the module answers later through helper_client_reply_later
constexpr int HELPER_NO_ANSWER = -3; // nothing to answer

// A request handler: the whole frame (header included; parse it with a QRTPMessage reader, whose
// QRTPMessageException the server catches) and the connection, valid during the call only.
using HelperCommandHandler = int (*)(const uint8_t* frame, uint32_t length, ClientConnection* connection);

struct HelperCommandEntry {
    uint8_t type;
    HelperCommandHandler handler;
};

// The request table the command module registers (QuillonModules.cpp); count entries.
extern const HelperCommandEntry helper_command_table[];
extern const unsigned helper_command_table_size;

// Test hook: a handler used for the type in place of the table's from the next init on; null
// goes back to the table's.
void helper_command_set_handler(uint8_t type, HelperCommandHandler handler);

// Module functions of the dispatch table.
int helper_command_init();
void helper_command_fini();

// Looks the frame's type up and returns its handler's result; an unknown type logs
// "Unhandled QRTP Message" and returns -1.
int helper_command_process(const uint8_t* frame, uint32_t length, ClientConnection* connection);

// HELPER_MSG_NOP: nothing to answer.
int helper_command_nop(const uint8_t* frame, uint32_t length, ClientConnection* connection);

// Builds and sends the common reply: type 0x07, the request id, the status.
int helper_command_reply_status(uint32_t requestId, uint32_t status, ClientConnection* connection);
