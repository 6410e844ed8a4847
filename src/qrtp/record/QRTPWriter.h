#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Appends big-endian items to a buffer that the caller owns. Each write either appends the whole
// item or throws QRTPBufferException and leaves the buffer and length as they were; a write that
// ends exactly at the capacity succeeds. Never allocates.
class QRTPWriter {
public:
    QRTPWriter(uint8_t* buffer, uint32_t capacity);
    virtual ~QRTPWriter() = default;

    QRTPWriter(const QRTPWriter&) = delete;
    QRTPWriter& operator=(const QRTPWriter&) = delete;

    void writeUInt8(uint8_t value);
    void writeUInt16(uint16_t value);
    void writeUInt32(uint32_t value);
    void writeBytes(const void* data, uint32_t count);
    // The characters up to the terminating NUL (none for a null pointer), then one NUL when withNul.
    void writeString(const char* text, bool withNul);
    void writeString(const std::string& text, bool withNul);

    // The caller sends the first getLength() bytes of its buffer.
    uint32_t getLength() const { return length; }

    // Host information for the address-acquisition request. Each returns false, writing nothing,
    // when the information cannot be obtained (the caller then writes a placeholder), and throws
    // QRTPBufferException, writing nothing, when the item does not fit.

    // u8 count (at most 10), then per non-zero local IPv4 address in interface order: u8 4, u32
    // address, u32 subnet mask.
    bool writeLocalAddresses();
    // u8 count, then per IPv4 address the host name resolves to: u8 4, u32 address.
    bool writeHostAddresses(const std::string& hostName);
    // The 6 bytes of the first Ethernet adapter's hardware address.
    bool writeMacAddress();
    // u8 length, then the computer name without NUL. Always true.
    bool writeComputerName();

private:
    // Throws unless count more bytes fit.
    void reserve(uint64_t count) const;
    void appendString(const char* text, size_t size, bool withNul);

    uint8_t* buffer;
    uint32_t capacity;
    uint32_t length = 0;
};
