#pragma once

#include "base/ezo/Ezo.h"
#include "qrtp/record/QRTPErrors.h"

// A QRTP payload ran out of room while being written, or out of data while being read: Ezo 1032001
// without details. Catch sites catch it as Ezo.
class QRTPBufferException : public Ezo {
public:
    static constexpr uint32_t CODE = qrtp::kRecordTooLong;

    QRTPBufferException();
};
