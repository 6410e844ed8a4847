/*
 * Decodes a payload front to back by moving a single position over memory it does not own. Integer
 * reads and readRemaining() go through require() before they touch data, while readString() bounds
 * itself with its own search for the NUL.
 */
#include "qrtp/record/QRTPReader.h"

#include "qrtp/record/QRTPBufferException.h"

#include <cstring>

QRTPReader::QRTPReader(const uint8_t* data, int32_t length) : data(data), length(length) {}

void QRTPReader::require(int32_t count) const {
    // Widened to 64 bits so the subtraction cannot overflow. With length 10 and position 8, a
    // count of 2 passes and 3 throws.
    if (int64_t{length} - position < count)
        throw QRTPBufferException();
}

uint8_t QRTPReader::readUInt8() {
    require(1);
    return data[position++];
}

uint16_t QRTPReader::readUInt16() {
    require(2);
    const uint16_t value = static_cast<uint16_t>((data[position] << 8) | data[position + 1]);
    position += 2;
    return value;
}

uint32_t QRTPReader::readUInt32() {
    require(4);
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | data[position + i];
    position += 4;
    return value;
}

const char* QRTPReader::readString() {
    const int64_t left = int64_t{length} - position;
    const void* nul = left > 0 ? std::memchr(data + position, 0, static_cast<size_t>(left)) : nullptr;
    if (nul == nullptr) {
        // With a negative length the position stays put instead of moving backwards.
        if (left > 0)
            position = length;
        throw QRTPBufferException();
    }
    const char* text = reinterpret_cast<const char*>(data + position);
    position = static_cast<int32_t>(static_cast<const uint8_t*>(nul) - data) + 1;
    return text;
}

const uint8_t* QRTPReader::readRemaining(int* count) {
    require(0);
    const uint8_t* rest = data + position;
    if (count != nullptr)
        *count = length - position;
    position = length;
    return rest;
}
