/*
 * Reads the service's replies, which begin with id and status. Each function parses the frame anew
 * from its start, so none depends on another having run, and turns the codec's exceptions into
 * false. Only a bad head is logged, as the later fields may be absent.
 */
#include "sysint/quillon/LibQNReply.h"

#include "quillon/protocol/QRTPMessage.h"
#include "quillon/protocol/QRTPMessageException.h"
#include "sysint/quillon/LibQNLog.h"

bool libqn_read_reply(const uint8_t* frame, uint32_t length, LibQNReply& reply) {
    try {
        QRTPMessage message(frame, length);
        // If the status is missing, id may already be set, so use reply only after true.
        message.readInt32(&reply.id);
        message.readInt32(&reply.status);
        return true;
    } catch (const QRTPMessageException&) {
        libqn_log(1, "[LibQN] RECEIVED INVALID QRTP MESSAGE");
        return false;
    }
}

bool libqn_reply_code(const uint8_t* frame, uint32_t length, uint32_t& code) {
    if (length <= 14)
        return false;
    try {
        QRTPMessage message(frame, length);
        uint32_t skipped = 0;
        // Reads past id and status to reach the code.
        message.readInt32(&skipped);
        message.readInt32(&skipped);
        message.readInt32(&code);
        return true;
    } catch (const QRTPMessageException&) {
        return false;
    }
}

bool libqn_reply_text(const uint8_t* frame, uint32_t length, std::string& text) {
    try {
        QRTPMessage message(frame, length);
        uint32_t skipped = 0;
        const char* read = nullptr;
        message.readInt32(&skipped);
        message.readInt32(&skipped);
        message.readString(&read);
        // Copied, so text outlives the frame. On failure it keeps its old value, which lets
        // libqn_execute take a still empty text as no error text.
        text = read;
        return true;
    } catch (const QRTPMessageException&) {
        return false;
    }
}
