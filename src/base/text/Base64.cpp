/*
 * Converts between bytes and Base64 text, three bytes to four characters. Both directions rest on
 * one alphabet: the encoder indexes it, the decoder uses a reverse table computed from it at
 * compile time. Nothing here changes at run time.
 */
#include "base/text/Base64.h"

#include <array>

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Lies outside the values 0 to 63. "=" and NUL get this mark too, so the decoder must test for
// padding before looking a character up.
constexpr uint8_t notBase64 = 0xFF;

constexpr std::array<uint8_t, 256> makeDecodeTable() {
    std::array<uint8_t, 256> table{};
    table.fill(notBase64);
    for (uint8_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = i;
    return table;
}

constexpr std::array<uint8_t, 256> decodeTable = makeDecodeTable();

uint8_t valueOf(char c) {
    // The cast keeps a negative char from becoming a negative index.
    return decodeTable[static_cast<unsigned char>(c)];
}

} // namespace

int base64Encode(const uint8_t* data, int n, char* out, int outSize) {
    if (out == nullptr || outSize < 1)
        return 0;
    out[0] = '\0';
    // Computed in 64 bits, so a large n cannot overflow. The bound exceeds the real need: 3 bytes
    // take 5 with the NUL, but 26 are asked for.
    if (n < 0 || (n > 0 && data == nullptr) || outSize < 2 * int64_t{n} + 20)
        return 0;
    int used = 0;
    for (int i = 0; i < n; i += 3) {
        const int left = n - i;
        // Missing bytes count as zero. The single byte 0x4D makes 0x4D0000, whose first two
        // sextets are 19 and 16: "TQ==".
        const uint32_t group = (uint32_t{data[i]} << 16) | (left > 1 ? uint32_t{data[i + 1]} << 8 : 0) |
                               (left > 2 ? uint32_t{data[i + 2]} : 0);
        out[used++] = alphabet[(group >> 18) & 0x3F];
        out[used++] = alphabet[(group >> 12) & 0x3F];
        out[used++] = left > 1 ? alphabet[(group >> 6) & 0x3F] : '=';
        out[used++] = left > 2 ? alphabet[group & 0x3F] : '=';
    }
    out[used] = '\0';
    return used;
}

int base64Decode(const char* text, uint8_t* out, unsigned outSize) {
    if (text == nullptr)
        return -1;
    unsigned used = 0;
    auto put = [&](uint8_t byte) {
        if (used >= outSize)
            return false;
        out[used++] = byte;
        return true;
    };
    // Characters are examined one by one, so a NUL inside a group ends the reading there.
    for (const char* p = text; *p != '\0'; p += 4) {
        const uint8_t a = valueOf(p[0]);
        // A NUL has no value either, so each check returns before a later character is read.
        const uint8_t b = a == notBase64 ? notBase64 : valueOf(p[1]);
        if (b == notBase64)
            return -1;
        const bool thirdPad = p[2] == '=';
        const uint8_t c = thirdPad ? 0 : valueOf(p[2]);
        if (c == notBase64)
            return -1;
        const bool fourthPad = p[3] == '=';
        const uint8_t d = fourthPad ? 0 : valueOf(p[3]);
        if (d == notBase64)
            return -1;
        // "TQ==" has a = 19 and b = 16: 76 | 1 gives back 0x4D, and the third "=" ends the loop.
        if (!put(static_cast<uint8_t>((a << 2) | (b >> 4))))
            return -1;
        if (thirdPad)
            break;
        if (!put(static_cast<uint8_t>((b << 4) | (c >> 2))))
            return -1;
        if (fourthPad)
            break;
        if (!put(static_cast<uint8_t>((c << 6) | d)))
            return -1;
    }
    return static_cast<int>(used);
}
