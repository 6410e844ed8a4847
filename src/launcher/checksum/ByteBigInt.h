#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// An unsigned integer of any size as big-endian bytes, with the schoolbook arithmetic that one
// signature check needs. After every operation the value is minimal: no leading zero byte, and
// zero is the single byte 0. The operations work in place on the left operand.
class ByteBigInt {
public:
    ByteBigInt() : value{0} {}

    // Leading zero bytes are dropped; no bytes give zero.
    static ByteBigInt fromBytes(const uint8_t* data, size_t size);
    // base^e mod m, by squaring and multiplying from the most significant bit of e; zero when the
    // base, the exponent or the modulus is zero. The base is not reduced first.
    static ByteBigInt modPow(const ByteBigInt& base, const ByteBigInt& e, const ByteBigInt& m);

    const std::vector<uint8_t>& bytes() const { return value; }
    size_t length() const { return value.size(); }
    bool isZero() const { return value.size() == 1 && value[0] == 0; }
    // By length first, then byte by byte from the most significant: -1, 0 or 1.
    int compare(const ByteBigInt& other) const;

    ByteBigInt& add(const ByteBigInt& other);
    // Zero when this is not greater than other.
    ByteBigInt& subtract(const ByteBigInt& other);
    ByteBigInt& multiplyByte(uint8_t factor);
    ByteBigInt& multiply(const ByteBigInt& other);
    // Long division by bytes; a zero modulus leaves the value as it is.
    ByteBigInt& remainder(const ByteBigInt& m);
    // Shifts the value left by whole bytes and puts these bytes in the room made.
    ByteBigInt& appendBytes(const uint8_t* data, size_t size);

private:
    void trim();
    // The largest q in 0..255 with m * q <= this, by binary search.
    uint8_t quotientDigit(const ByteBigInt& m) const;

    std::vector<uint8_t> value;
};
