#pragma once

#include "quillon/protocol/QRTPBlob.h"

#include <cstdint>

// One frame of the service protocol: a type byte, a 16-bit big-endian body length and a body of
// untagged items (int32 big-endian; string with its NUL; blob as a 16-bit length and its bytes).
// As a writer it fills either a buffer it owns and grows, or a caller's fixed buffer; as a reader
// it parses a received frame in place without copying. Every failure throws QRTPMessageException.
class QRTPMessage {
public:
    static constexpr uint32_t kHeaderSize = 3;
    static constexpr uint32_t kMaxBody = 0xFFFF;
    static constexpr uint8_t kMaxType = 0x50;

    // Growable writer: no buffer until the first item.
    explicit QRTPMessage(uint8_t type);
    // Fixed writer over the caller's buffer; never allocates.
    QRTPMessage(uint8_t type, uint8_t* buffer, uint32_t capacity);
    // Reader over available received bytes; checks the header against them.
    QRTPMessage(const uint8_t* data, uint32_t available);
    ~QRTPMessage();
    QRTPMessage(const QRTPMessage&) = delete;
    QRTPMessage& operator=(const QRTPMessage&) = delete;

    QRTPMessage& writeInt32(uint32_t value);
    QRTPMessage& writeString(const char* text);
    QRTPMessage& writeBlob(const QRTPBlob& blob);

    // Writes the header; data() and length() call it, so a finished writer is sent with them.
    void finish();
    const uint8_t* data();
    uint32_t length();

    uint8_t type() const { return messageType; }

    void readInt32(uint32_t* out);
    void readString(const char** out);
    void readBlob(QRTPBlob* out);

private:
    uint8_t* reserve(uint32_t need);
    void grow(uint32_t need);
    const uint8_t* take(uint32_t count);

    uint8_t* buffer = nullptr;
    uint32_t capacity = 0; // reader: the frame length from the header
    uint32_t position = kHeaderSize;
    bool growable = false;
    bool reader = false;
    uint8_t messageType = 0;
};
