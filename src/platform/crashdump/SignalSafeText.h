#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::crashdump {

// Builds a zero-terminated text in a buffer the caller owns, without allocating or locking, so a
// signal handler may use it. What does not fit is left out; full() tells.
class SignalSafeText {
public:
    SignalSafeText(char* buffer, size_t capacity);

    SignalSafeText& append(const char* text);
    SignalSafeText& append(const char* text, size_t length);
    SignalSafeText& append(char c);
    SignalSafeText& appendDecimal(uint64_t value);
    SignalSafeText& appendSigned(int64_t value);
    // At least minimumDigits digits, zero-padded.
    SignalSafeText& appendPadded(uint64_t value, unsigned minimumDigits);
    // "0x" and 16 hexadecimal digits.
    SignalSafeText& appendHex(uint64_t value);
    void clear();

    const char* c_str() const { return buffer; }
    size_t size() const { return length; }
    bool full() const { return truncated; }

private:
    char* buffer;
    size_t capacity;
    size_t length = 0;
    bool truncated = false;
};

// strlen, which the C library does not promise to be async-signal-safe.
size_t textLength(const char* text);

} // namespace platform::crashdump
