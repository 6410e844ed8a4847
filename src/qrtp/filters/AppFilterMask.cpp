/*
 * Implements the bit set word by word, with index 0 the most significant word and the last index
 * the least.
 */
#include "qrtp/filters/AppFilterMask.h"

AppFilterMask::AppFilterMask(uint32_t value) {
    words[WORDS - 1] = value;
}

void AppFilterMask::clear() {
    for (uint32_t& w : words)
        w = 0;
}

bool AppFilterMask::isEmpty() const {
    return *this == AppFilterMask();
}

bool AppFilterMask::operator==(const AppFilterMask& other) const {
    for (int i = 0; i < WORDS; ++i) {
        if (words[i] != other.words[i])
            return false;
    }
    return true;
}

AppFilterMask AppFilterMask::operator&(const AppFilterMask& other) const {
    AppFilterMask result;
    for (int i = 0; i < WORDS; ++i)
        result.words[i] = words[i] & other.words[i];
    return result;
}

AppFilterMask& AppFilterMask::operator|=(const AppFilterMask& other) {
    for (int i = 0; i < WORDS; ++i)
        words[i] |= other.words[i];
    return *this;
}

void AppFilterMask::shiftLeft() {
    for (int i = 0; i < WORDS; ++i) {
        // Going from index 0 upwards reads the next word before it is shifted itself. With only
        // the top bit of words[3] set, words[2] becomes 1 and words[3] becomes 0.
        const uint32_t carry = i + 1 < WORDS ? words[i + 1] >> 31 : 0;
        words[i] = (words[i] << 1) | carry;
    }
}
