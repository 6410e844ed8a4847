/*
 * Lays integers, byte runs and strings end to end in a caller's buffer. Each write passes its
 * whole size to reserve before it stores a byte or moves length, so a throw leaves nothing half
 * written.
 */
#include "qrtp/record/QRTPWriter.h"

#include "qrtp/record/QRTPBufferException.h"

#include <cstring>

QRTPWriter::QRTPWriter(uint8_t* buffer, uint32_t capacity) : buffer(buffer), capacity(capacity) {}

// length never passes capacity, so the subtraction cannot go below zero. With capacity 10 and
// length 8, a count of 2 passes and 3 throws.
void QRTPWriter::reserve(uint64_t count) const {
    // Compared with the room left, so a huge count cannot wrap around the sum.
    if (count > capacity - length)
        throw QRTPBufferException();
}

void QRTPWriter::writeUInt8(uint8_t value) {
    reserve(1);
    buffer[length++] = value;
}

void QRTPWriter::writeUInt16(uint16_t value) {
    reserve(2);
    buffer[length] = static_cast<uint8_t>(value >> 8);
    buffer[length + 1] = static_cast<uint8_t>(value);
    length += 2;
}

void QRTPWriter::writeUInt32(uint32_t value) {
    reserve(4);
    // Shifts by 24, 16, 8 and 0, so 0x01020304 is stored as 01 02 03 04.
    for (int i = 0; i < 4; ++i)
        buffer[length + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    length += 4;
}

void QRTPWriter::writeBytes(const void* data, uint32_t count) {
    reserve(count);
    if (count > 0)
        std::memcpy(buffer + length, data, count);
    length += count;
}

void QRTPWriter::appendString(const char* text, size_t size, bool withNul) {
    // Text and NUL are reserved together, so text that fits only without its NUL throws before any
    // copy.
    reserve(uint64_t{size} + (withNul ? 1 : 0));
    if (size > 0)
        std::memcpy(buffer + length, text, size);
    length += static_cast<uint32_t>(size);
    if (withNul)
        buffer[length++] = 0;
}

void QRTPWriter::writeString(const char* text, bool withNul) {
    appendString(text, text != nullptr ? std::strlen(text) : 0, withNul);
}

void QRTPWriter::writeString(const std::string& text, bool withNul) {
    appendString(text.data(), text.size(), withNul);
}
