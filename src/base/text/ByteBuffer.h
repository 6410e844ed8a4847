#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

// The program's growable byte array. Keeps a length and a capacity, grows by a fixed schedule and
// never past sizeLimit; a refused growth leaves the buffer as it was. It has no read position and no
// lock: each buffer belongs to one thread at a time.
class ByteBuffer {
public:
    static constexpr int sizeLimit = 0x3E800000; // 1000 MiB
    static constexpr uint8_t wipeOnFree = 0x01;  // flag: zero every block before it is freed

    ByteBuffer();
    explicit ByteBuffer(int capacity);
    ByteBuffer(const void* bytes, int n);
    ByteBuffer(const ByteBuffer& other);
    ByteBuffer& operator=(const ByteBuffer& other);
    virtual ~ByteBuffer();

    // -1: the automatic growth step; any other value: exactly max(newCapacity, length).
    bool reallocate(int newCapacity = -1);

    bool append(const void* bytes, int n);
    bool append(const ByteBuffer& other);
    bool append(const std::string& text);
    bool append(const char* text);
    bool appendByte(uint8_t byte);
    bool appendDecimal(long value);

    // Empties the buffer; a newCapacity other than -1 and the current one reallocates to it.
    void clear(int newCapacity = -1);
    bool setLength(int n);
    // Afterwards the capacity is at least n; the length is unchanged.
    bool reserve(int n);

    // Appends everything the stream delivers until its end; false when growth was refused first.
    bool readFrom(std::istream& in);

    // NUL-terminates the contents (the NUL is not counted); null when no room can be made for it.
    char* c_str();

    uint8_t* data() { return block; }
    const uint8_t* data() const { return block; }
    int getLength() const { return length; }
    int getCapacity() const { return capacity; }
    uint8_t getFlags() const { return flags; }
    void setFlags(uint8_t value) { flags = value; }

private:
    bool resize(int64_t newCapacity);       // explicit: max(newCapacity, length), below the limit
    bool replaceBlock(int64_t newCapacity); // moves the contents into a block of that size
    bool growFor(int64_t needed);
    void release();

    uint8_t* block = nullptr;
    int length = 0;
    int capacity = 0;
    uint8_t flags = 0;
};

std::istream& operator>>(std::istream& in, ByteBuffer& buffer);
