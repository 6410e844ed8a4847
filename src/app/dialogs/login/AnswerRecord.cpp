/*
 * Collects strings in a private buffer as large as the caller's and hands them over in one copy,
 * or not at all if one of them did not fit.
 */
#include "app/dialogs/login/AnswerRecord.h"

#include "platform/files/SecureWipe.h"
#include "qrtp/record/QRTPBufferException.h"

#include <cstring>

// A negative capacity counts as 0, as the cast would turn -1 into a huge size. The writer is given
// the address of scratch, so scratch must be built first and never resized.
AnswerRecord::AnswerRecord(int capacity)
    : scratch(static_cast<size_t>(capacity < 0 ? 0 : capacity)),
      writer(scratch.data(), static_cast<uint32_t>(scratch.size())) {}

AnswerRecord::~AnswerRecord() {
    platform::secureWipe(scratch.data(), scratch.size());
}

void AnswerRecord::add(const std::string& text) {
    if (overflow)
        return;
    try {
        writer.writeString(text, true);
    } catch (const QRTPBufferException&) {
        overflow = true;
    }
}

bool AnswerRecord::copyTo(uint8_t* buffer, int& length) const {
    if (overflow)
        return false;
    // With capacity 0, data() may be null, which memcpy must not be given.
    if (writer.getLength() > 0)
        std::memcpy(buffer, scratch.data(), writer.getLength());
    length = static_cast<int>(writer.getLength());
    return true;
}

std::string AnswerRecord::overflowText() {
    return QRTPBufferException().getUserMessage(false);
}
