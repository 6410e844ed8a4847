/*
 * Formats text and numbers into a caller's buffer with plain arithmetic and byte stores, as a
 * signal handler needs. Every append ends in the counted append, which checks the space and keeps
 * the terminator, so the number formats need no bounds checks on the buffer.
 */
#include "platform/crashdump/SignalSafeText.h"

namespace platform::crashdump {

size_t textLength(const char* text) {
    size_t length = 0;
    while (text != nullptr && text[length] != '\0')
        ++length;
    return length;
}

SignalSafeText::SignalSafeText(char* buffer, size_t capacity) : buffer(buffer), capacity(capacity) {
    clear();
}

void SignalSafeText::clear() {
    length = 0;
    truncated = capacity == 0;
    if (capacity != 0)
        buffer[0] = '\0';
}

SignalSafeText& SignalSafeText::append(const char* text, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // One byte stays reserved for the terminator: a capacity of 8 holds 7 characters, and an
        // eighth sets truncated, which stays set until clear().
        if (length + 1 >= capacity) {
            truncated = true;
            break;
        }
        buffer[length++] = text[i];
    }
    if (capacity != 0)
        buffer[length] = '\0';
    return *this;
}

SignalSafeText& SignalSafeText::append(const char* text) {
    return append(text, textLength(text));
}

SignalSafeText& SignalSafeText::append(char c) {
    return append(&c, 1);
}

SignalSafeText& SignalSafeText::appendPadded(uint64_t value, unsigned minimumDigits) {
    char digits[24];
    unsigned count = 0;
    // Digits come out lowest first and are read backwards below: 7 with two digits is stored as
    // '7', '0' and appended as "07".
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count < minimumDigits && count < sizeof digits)
        digits[count++] = '0';
    while (count > 0)
        append(digits[--count]);
    return *this;
}

SignalSafeText& SignalSafeText::appendDecimal(uint64_t value) {
    return appendPadded(value, 1);
}

SignalSafeText& SignalSafeText::appendSigned(int64_t value) {
    if (value < 0) {
        append('-');
        // Negating as unsigned also works for the smallest int64_t, whose magnitude, 2^63, has no
        // signed form.
        return appendDecimal(0 - static_cast<uint64_t>(value));
    }
    return appendDecimal(static_cast<uint64_t>(value));
}

SignalSafeText& SignalSafeText::appendHex(uint64_t value) {
    static const char hex[] = "0123456789abcdef";
    append("0x");
    for (int shift = 60; shift >= 0; shift -= 4)
        append(hex[(value >> shift) & 0xF]);
    return *this;
}

} // namespace platform::crashdump
