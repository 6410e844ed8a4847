#pragma once

#include <cstdint>

// A 128-bit set of application-filter bits: four words, most significant first.
class AppFilterMask {
public:
    static constexpr int WORDS = 4;

    AppFilterMask() = default;
    // The value becomes the least significant word.
    explicit AppFilterMask(uint32_t value);

    void clear();
    bool isEmpty() const;
    bool operator==(const AppFilterMask& other) const;
    bool operator!=(const AppFilterMask& other) const { return !(*this == other); }
    AppFilterMask operator&(const AppFilterMask& other) const;
    AppFilterMask& operator|=(const AppFilterMask& other);
    // Each word's top bit carries into the next more significant word; the topmost bit is lost.
    void shiftLeft();

    uint32_t word(int index) const { return words[index]; }

private:
    uint32_t words[WORDS] = {0, 0, 0, 0};
};
