#pragma once

// The service frame codec's only error: a number, thrown by value.
class QRTPMessageException {
public:
    static constexpr int kTooShort = 505001; // reader: shorter than the header or the frame
    static constexpr int kBadType = 505002;  // reader: type byte outside 0..0x50
    // Writer: the item does not fit the caller's buffer, or the body would pass 65535 bytes.
    static constexpr int kNoRoom = 505003;
    static constexpr int kNoMemory = 505004; // growable writer: enlarging failed
    static constexpr int kPastEnd = 505005;  // reader: an item runs past the end of the frame

    explicit QRTPMessageException(int code) : code(code) {}
    int getCode() const { return code; }

private:
    int code;
};
