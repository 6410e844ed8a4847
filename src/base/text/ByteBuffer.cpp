/*
 * Implements a byte array on a malloc block, with length never above capacity. Two growth rules
 * exist: appendByte and readFrom take the automatic steps of reallocate, while the other appends
 * and setLength go through growFor. Both end in replaceBlock, which obtains the new block before
 * giving up the old one, so a failed growth loses nothing. Any growth may move the block and so
 * invalidates pointers from data() or c_str().
 */
#include "base/text/ByteBuffer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <utility>

namespace {

constexpr int defaultCapacity = 80;
constexpr int firstStep = 1024;

uint8_t* allocate(int64_t size) {
    if (size <= 0)
        return nullptr;
    return static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
}

} // namespace

ByteBuffer::ByteBuffer() : ByteBuffer(defaultCapacity) {}

// A size out of range or a failed allocation leaves a null block with capacity 0; later growth can
// still start from there.
ByteBuffer::ByteBuffer(int initialCapacity) {
    if (initialCapacity > 0 && initialCapacity < sizeLimit) {
        block = allocate(initialCapacity);
        if (block != nullptr)
            capacity = initialCapacity;
    }
}

// The spare room is added only while the sum stays below the limit. A larger n starts at the
// default capacity and append then refuses it, leaving the buffer empty.
ByteBuffer::ByteBuffer(const void* bytes, int n)
    : ByteBuffer(n > 0 && n < sizeLimit - defaultCapacity ? n + defaultCapacity : defaultCapacity) {
    append(bytes, n);
}

// When the allocation fails the copy is empty but keeps the flags.
ByteBuffer::ByteBuffer(const ByteBuffer& other) : flags(other.flags) {
    block = allocate(other.capacity);
    if (block != nullptr) {
        capacity = other.capacity;
        length = other.length;
        if (length > 0)
            std::memcpy(block, other.block, static_cast<size_t>(length));
    }
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
    if (this != &other) {
        ByteBuffer copy(other);
        // The flags travel with the block, so the old contents are wiped or not, as they were
        // marked, when copy is destroyed.
        std::swap(block, copy.block);
        std::swap(length, copy.length);
        std::swap(capacity, copy.capacity);
        std::swap(flags, copy.flags);
    }
    return *this;
}

ByteBuffer::~ByteBuffer() {
    release();
}

void ByteBuffer::release() {
    if (block == nullptr)
        return;
    // Wipes the whole capacity, not just length, because clear and setLength can leave earlier
    // bytes beyond it.
    if ((flags & wipeOnFree) != 0)
        explicit_bzero(block, static_cast<size_t>(capacity));
    std::free(block);
    block = nullptr;
}

// The automatic steps from the default are 80, 1024, 2048 and on by doubling. From 512 MiB
// doubling would pass the limit, so the last step goes to exactly 1000 MiB; after that growth is
// refused. Capacity 0 goes to 80.
bool ByteBuffer::reallocate(int newCapacity) {
    if (newCapacity != -1)
        return resize(newCapacity);
    int64_t next;
    if (capacity == defaultCapacity)
        next = firstStep;
    else if (2 * int64_t{capacity} < sizeLimit)
        next = std::max<int64_t>(2 * int64_t{capacity}, defaultCapacity);
    else if (capacity < sizeLimit)
        next = sizeLimit; // only the automatic step may reach the limit itself
    else
        return false;
    return replaceBlock(next);
}

bool ByteBuffer::resize(int64_t newCapacity) {
    if (newCapacity >= sizeLimit)
        return false;
    // Never below length, so a small request shrinks the block without cutting the contents.
    return replaceBlock(std::max<int64_t>(newCapacity, length));
}

bool ByteBuffer::replaceBlock(int64_t newCapacity) {
    uint8_t* fresh = nullptr;
    if (newCapacity > 0) {
        fresh = allocate(newCapacity);
        if (fresh == nullptr)
            return false;
        if (length > 0)
            std::memcpy(fresh, block, static_cast<size_t>(length));
    }
    // Only after the copy, since release wipes and frees the source.
    release();
    block = fresh;
    capacity = static_cast<int>(newCapacity);
    return true;
}

// Makes room for `needed` bytes in all, growing to one and a half times that.
bool ByteBuffer::growFor(int64_t needed) {
    if (needed <= capacity)
        return true;
    // For 100 bytes it asks for 150. As resize refuses the limit, a need of 699050667 bytes or
    // more cannot be met here, although less than the limit.
    return resize(needed * 3 / 2);
}

bool ByteBuffer::append(const void* bytes, int n) {
    if (n < 0 || (n > 0 && bytes == nullptr))
        return false;
    if (n == 0)
        return true;
    // Bytes taken from our own contents move with them when the block is replaced.
    const auto source = reinterpret_cast<uintptr_t>(bytes);
    const auto start = reinterpret_cast<uintptr_t>(block);
    // Compared as integers, since ordering pointers into unrelated objects is not defined.
    const bool own = block != nullptr && source >= start && source + static_cast<size_t>(n) <= start + length;
    const size_t offset = own ? source - start : 0;
    if (!growFor(int64_t{length} + n))
        return false;
    // Uses the block as it is after growFor, where the same offset holds the same bytes.
    std::memcpy(block + length, own ? block + offset : bytes, static_cast<size_t>(n));
    length += n;
    return true;
}

bool ByteBuffer::append(const ByteBuffer& other) {
    return append(other.block, other.length);
}

bool ByteBuffer::append(const std::string& text) {
    if (text.size() >= static_cast<size_t>(sizeLimit))
        return false;
    return append(text.data(), static_cast<int>(text.size()));
}

bool ByteBuffer::append(const char* text) {
    if (text == nullptr)
        return true;
    const size_t n = std::strlen(text);
    if (n >= static_cast<size_t>(sizeLimit))
        return false;
    return append(text, static_cast<int>(n));
}

bool ByteBuffer::appendByte(uint8_t byte) {
    if (length == capacity && !reallocate())
        return false;
    block[length++] = byte;
    return true;
}

bool ByteBuffer::appendDecimal(long value) {
    // The longest 64-bit value takes 20 characters with its sign, plus the NUL.
    char text[24];
    std::snprintf(text, sizeof text, "%ld", value);
    return append(text);
}

void ByteBuffer::clear(int newCapacity) {
    // Comes first, as resize would otherwise hold the capacity at the old length.
    length = 0;
    if (newCapacity != -1 && newCapacity != capacity)
        resize(newCapacity);
}

// Bytes gained by lengthening are not initialised.
bool ByteBuffer::setLength(int n) {
    if (n < 0)
        return false;
    if (!growFor(n))
        return false;
    length = n;
    return true;
}

bool ByteBuffer::reserve(int n) {
    const int previous = length;
    // Borrows setLength for its growth, so reserving 100 in a default buffer gives 150; the old
    // length is put back whatever the result.
    const bool result = setLength(n);
    length = previous;
    return result;
}

bool ByteBuffer::readFrom(std::istream& in) {
    while (in) {
        if (length == capacity && !reallocate())
            return false;
        // A read that falls short sets the stream's end state and ends the loop; gcount still
        // counts the bytes that came.
        in.read(reinterpret_cast<char*>(block + length), capacity - length);
        length += static_cast<int>(in.gcount());
    }
    return true;
}

char* ByteBuffer::c_str() {
    if (capacity < int64_t{length} + 1 && !resize(int64_t{length} + 1))
        return nullptr;
    block[length] = 0;
    return reinterpret_cast<char*>(block);
}

std::istream& operator>>(std::istream& in, ByteBuffer& buffer) {
    buffer.readFrom(in);
    return in;
}
