/*
 * Implements an owned, NUL-terminated copy of bytes, where assign makes the block and release
 * wipes and frees it.
 */
#include "base/text/SlimString.h"

#include <cstring>

namespace {

// Volatile stores, so the wipe of memory about to be freed is not optimised away.
void wipe(char* bytes, int32_t n) {
    volatile char* p = bytes;
    for (int32_t i = 0; i < n; ++i)
        p[i] = 0;
}

} // namespace

// A null text leaves data null, while "" gets a block of its own with length 0, so the two stay
// distinct.
SlimString::SlimString(const char* text) {
    if (text != nullptr)
        assign(text, static_cast<int32_t>(std::strlen(text)));
}

SlimString::SlimString(const char* bytes, int32_t n) {
    if (bytes != nullptr)
        assign(bytes, n < 0 ? 0 : n);
}

SlimString::SlimString(const SlimString& other) {
    if (other.data != nullptr)
        assign(other.data, other.length);
}

SlimString& SlimString::operator=(const SlimString& other) {
    // Releasing first would destroy the source of a self-assignment.
    if (this != &other) {
        release();
        if (other.data != nullptr)
            assign(other.data, other.length);
    }
    return *this;
}

SlimString::~SlimString() {
    release();
}

// Does not free an earlier block: data must be null on entry.
void SlimString::assign(const char* bytes, int32_t n) {
    data = new char[static_cast<size_t>(n) + 1];
    std::memcpy(data, bytes, static_cast<size_t>(n));
    data[n] = '\0';
    length = n;
}

void SlimString::release() {
    if (data != nullptr) {
        wipe(data, length);
        delete[] data;
    }
    data = nullptr;
    length = 0;
}
