#pragma once

#include <cstdint>

// A cursor over a received record payload that never reads past its end; running out of data
// throws QRTPBufferException. Parses in place: strings and the remaining bytes point into the
// payload, which the caller keeps alive.
class QRTPReader {
public:
    QRTPReader(const uint8_t* data, int32_t length);

    // A failed integer read leaves the position unchanged.
    uint8_t readUInt8();
    uint16_t readUInt16();
    uint32_t readUInt32();
    // The NUL-terminated string at the position, moving past its NUL. Without a NUL before the end
    // it throws and leaves the position at the end.
    const char* readString();
    // The unread rest; its size goes to *count (when count is not null) and the position to the
    // end. Throws only when the position lies beyond the length.
    const uint8_t* readRemaining(int* count);

    bool atEnd() const { return position >= length; }
    int32_t getPosition() const { return position; }
    int32_t getLength() const { return length; }

private:
    // Throws unless count more bytes remain.
    void require(int32_t count) const;

    const uint8_t* data;
    int32_t length;
    int32_t position = 0;
};
