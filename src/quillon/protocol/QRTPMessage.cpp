/*
 * Encodes and decodes frames through one cursor, position, which starts behind the three header
 * bytes. Writers get their room from reserve, which enlarges an owned buffer through grow or
 * throws; the header is filled in last, when data or length is asked for and the body size is
 * known. Readers validate the header at construction, and then each read goes through take, which
 * keeps the cursor inside the frame. Items carry no type marks, so they must be read in the order
 * they were written.
 */
#include "quillon/protocol/QRTPMessage.h"

#include "quillon/protocol/QRTPMessageException.h"

#include <cstdlib>
#include <cstring>

namespace {

// Room for short items that follow, so that they need no reallocation.
constexpr uint32_t kSlack = 20;

} // namespace

QRTPMessage::QRTPMessage(uint8_t type) : growable(true), messageType(type) {}

QRTPMessage::QRTPMessage(uint8_t type, uint8_t* buffer, uint32_t capacity)
    : buffer(buffer), capacity(capacity), messageType(type) {}

QRTPMessage::QRTPMessage(const uint8_t* data, uint32_t available) : reader(true) {
    if (data == nullptr || available < kHeaderSize)
        throw QRTPMessageException(QRTPMessageException::kTooShort);
    // Length bytes 01 02 give a body of 258 and a frame of 261 bytes; received bytes beyond that
    // are ignored.
    const uint32_t size = (static_cast<uint32_t>(data[1]) << 8 | data[2]) + kHeaderSize;
    if (available < size)
        throw QRTPMessageException(QRTPMessageException::kTooShort);
    // Bytes from 0x80 up turn negative here and are refused along with those above kMaxType.
    const int8_t signedType = static_cast<int8_t>(data[0]);
    if (signedType < 0 || signedType > kMaxType)
        throw QRTPMessageException(QRTPMessageException::kBadType);
    // The reader never writes through the buffer.
    buffer = const_cast<uint8_t*>(data);
    capacity = size;
    messageType = data[0];
}

QRTPMessage::~QRTPMessage() {
    if (growable)
        std::free(buffer);
}

void QRTPMessage::grow(uint32_t need) {
    if (!growable)
        throw QRTPMessageException(QRTPMessageException::kNoRoom);
    const uint32_t size = position + need + kSlack;
    void* larger = std::realloc(buffer, size);
    // A failed realloc leaves the old buffer in place, still owned and freed by the destructor.
    if (larger == nullptr)
        throw QRTPMessageException(QRTPMessageException::kNoMemory);
    buffer = static_cast<uint8_t*>(larger);
    capacity = size;
}

uint8_t* QRTPMessage::reserve(uint32_t need) {
    // Compared in 64 bits: neither side can wrap, whatever the capacity.
    const uint64_t end = static_cast<uint64_t>(position) + need;
    if (end > kHeaderSize + kMaxBody)
        throw QRTPMessageException(QRTPMessageException::kNoRoom);
    // The first item of a growable writer lands here: 4 bytes at position 3 give a capacity of 27.
    if (end > capacity || buffer == nullptr)
        grow(need);
    // Taken after grow, which may have moved the buffer; the pointer holds only until the next
    // growth.
    uint8_t* at = buffer + position;
    position += need;
    return at;
}

QRTPMessage& QRTPMessage::writeInt32(uint32_t value) {
    uint8_t* at = reserve(4);
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
    return *this;
}

QRTPMessage& QRTPMessage::writeString(const char* text) {
    const size_t size = std::strlen(text) + 1;
    if (size > kMaxBody)
        throw QRTPMessageException(QRTPMessageException::kNoRoom);
    std::memcpy(reserve(static_cast<uint32_t>(size)), text, size);
    return *this;
}

QRTPMessage& QRTPMessage::writeBlob(const QRTPBlob& blob) {
    // Keeps 2 + length from wrapping. The real limit is lower, since reserve counts the two length
    // bytes too: at most 65533 data bytes fit.
    if (blob.length > 0xFFFF)
        throw QRTPMessageException(QRTPMessageException::kNoRoom);
    uint8_t* at = reserve(2 + blob.length);
    at[0] = static_cast<uint8_t>(blob.length >> 8);
    at[1] = static_cast<uint8_t>(blob.length);
    // An empty blob may have a null data pointer, which memcpy must not be given.
    if (blob.length > 0)
        std::memcpy(at + 2, blob.data, blob.length);
    return *this;
}

void QRTPMessage::finish() {
    if (reader)
        return;
    // A growable frame without items has no buffer yet; a fixed buffer below three bytes makes
    // grow throw.
    if (buffer == nullptr || capacity < kHeaderSize)
        grow(0);
    const uint32_t body = position - kHeaderSize;
    buffer[0] = messageType;
    buffer[1] = static_cast<uint8_t>(body >> 8);
    buffer[2] = static_cast<uint8_t>(body);
}

const uint8_t* QRTPMessage::data() {
    finish();
    return buffer;
}

uint32_t QRTPMessage::length() {
    finish();
    return reader ? capacity : position;
}

const uint8_t* QRTPMessage::take(uint32_t count) {
    if (!reader || static_cast<uint64_t>(position) + count > capacity)
        throw QRTPMessageException(QRTPMessageException::kPastEnd);
    const uint8_t* at = buffer + position;
    position += count;
    return at;
}

void QRTPMessage::readInt32(uint32_t* out) {
    const uint8_t* at = take(4);
    *out = static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
           static_cast<uint32_t>(at[2]) << 8 | at[3];
}

void QRTPMessage::readString(const char** out) {
    // Checked before the search, which would otherwise run over a writer's buffer before take
    // could refuse.
    if (!reader)
        throw QRTPMessageException(QRTPMessageException::kPastEnd);
    // Only the frame's own bytes are searched: a NUL after the frame does not count.
    const void* nul = std::memchr(buffer + position, 0, capacity - position);
    if (nul == nullptr)
        throw QRTPMessageException(QRTPMessageException::kPastEnd);
    const uint32_t size = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - (buffer + position)) + 1;
    *out = reinterpret_cast<const char*>(take(size));
}

void QRTPMessage::readBlob(QRTPBlob* out) {
    const uint8_t* header = take(2);
    const uint32_t size = static_cast<uint32_t>(header[0]) << 8 | header[1];
    out->data = take(size);
    out->length = size;
}
