/*
 * Does unsigned arithmetic on big-endian byte vectors, building up to modPow(), which alternates
 * multiply() and remainder(). Multiplication adds shifted partial products, and remainder()
 * subtracts multiples of the modulus found by quotientDigit(). These steps rely on the minimal
 * form that trim() restores, because compare() and isZero() judge by length.
 */
#include "launcher/checksum/ByteBigInt.h"

#include <algorithm>

ByteBigInt ByteBigInt::fromBytes(const uint8_t* data, size_t size) {
    ByteBigInt number;
    if (size > 0)
        number.value.assign(data, data + size);
    number.trim();
    return number;
}

void ByteBigInt::trim() {
    const auto first = std::find_if(value.begin(), value.end(), [](uint8_t byte) { return byte != 0; });
    value.erase(value.begin(), first);
    if (value.empty())
        value.push_back(0);
}

int ByteBigInt::compare(const ByteBigInt& other) const {
    if (value.size() != other.value.size())
        return value.size() < other.value.size() ? -1 : 1;
    // With equal lengths, the first differing byte from the most significant end decides.
    const auto [mine, theirs] = std::mismatch(value.begin(), value.end(), other.value.begin());
    if (mine == value.end())
        return 0;
    return *mine < *theirs ? -1 : 1;
}

ByteBigInt& ByteBigInt::add(const ByteBigInt& other) {
    if (other.isZero())
        return *this;
    if (isZero()) {
        value = other.value;
        return *this;
    }
    const size_t size = std::max(value.size(), other.value.size());
    value.insert(value.begin(), size - value.size(), 0);
    const size_t offset = size - other.value.size();
    unsigned carry = 0;
    for (size_t i = size; i-- > 0;) {
        const unsigned sum = value[i] + carry + (i >= offset ? other.value[i - offset] : 0u);
        value[i] = static_cast<uint8_t>(sum);
        carry = sum >> 8;
    }
    // The carry is at most 1, as 255 + 255 + 1 = 511. For FF + 01 the loop leaves 00 and this puts
    // 01 in front.
    if (carry != 0)
        value.insert(value.begin(), 1);
    return *this;
}

ByteBigInt& ByteBigInt::subtract(const ByteBigInt& other) {
    if (compare(other) <= 0) {
        value.assign(1, 0);
        return *this;
    }
    const size_t offset = value.size() - other.value.size();
    int borrow = 0;
    for (size_t i = value.size(); i-- > 0;) {
        int difference = value[i] - borrow - (i >= offset ? other.value[i - offset] : 0);
        // A negative difference borrows 256 from the next byte. In 01 00 minus 01 the low byte
        // becomes 255 and the high byte 0, which trim() drops to leave FF.
        borrow = difference < 0 ? 1 : 0;
        value[i] = static_cast<uint8_t>(difference + 256 * borrow);
    }
    trim();
    return *this;
}

ByteBigInt& ByteBigInt::multiplyByte(uint8_t factor) {
    if (factor == 0) {
        value.assign(1, 0);
        return *this;
    }
    if (factor == 1)
        return *this;
    unsigned carry = 0;
    for (size_t i = value.size(); i-- > 0;) {
        const unsigned product = value[i] * static_cast<unsigned>(factor) + carry;
        value[i] = static_cast<uint8_t>(product);
        carry = product >> 8;
    }
    // The carry fits one byte: the largest product is 255 * 255 + 254 = 65279, which carries 254.
    if (carry != 0)
        value.insert(value.begin(), static_cast<uint8_t>(carry));
    trim();
    return *this;
}

ByteBigInt& ByteBigInt::multiply(const ByteBigInt& other) {
    if (isZero() || other.isZero()) {
        value.assign(1, 0);
        return *this;
    }
    if (other.length() == 1 && other.value[0] == 1)
        return *this;
    // Collected in a separate number because other may be this very object, as when modPow()
    // squares.
    ByteBigInt sum;
    size_t shift = 0;
    for (size_t i = value.size(); i-- > 0; ++shift) {
        ByteBigInt partial = other;
        partial.multiplyByte(value[i]);
        // Shifting a zero would give several zero bytes, which isZero() does not take for zero.
        if (!partial.isZero())
            partial.value.insert(partial.value.end(), shift, 0);
        sum.add(partial);
    }
    value = std::move(sum.value);
    return *this;
}

uint8_t ByteBigInt::quotientDigit(const ByteBigInt& m) const {
    int low = 0;
    int high = 255;
    ByteBigInt product;
    while (low < high) {
        // Rounded up so that the range shrinks each time: with low 4 and high 5, rounding down
        // would probe 4 for ever.
        const int probe = (low + high + 1) / 2;
        // Reuses the product's room: this runs eight times per byte of every remainder.
        product.value = m.value;
        product.multiplyByte(static_cast<uint8_t>(probe));
        if (product.compare(*this) > 0)
            high = probe - 1;
        else
            low = probe;
    }
    return static_cast<uint8_t>(low);
}

ByteBigInt& ByteBigInt::remainder(const ByteBigInt& m) {
    if (m.isZero())
        return *this;
    const int order = compare(m);
    if (order == 0) {
        value.assign(1, 0);
        return *this;
    }
    if (order < 0)
        return *this;
    const std::vector<uint8_t> dividend = std::move(value);
    // Each r is below 256 * m, so one byte is enough for the quotient digit. It holds at the start
    // because m has no leading zero, and later because r < m before a byte is appended. For 256
    // mod 7: r is 1 with digit 0, then 256 with digit 36, leaving 4.
    ByteBigInt r = fromBytes(dividend.data(), m.length());
    for (size_t next = m.length();; ++next) {
        ByteBigInt product = m;
        product.multiplyByte(r.quotientDigit(m));
        r.subtract(product);
        if (next == dividend.size())
            break;
        r.appendBytes(&dividend[next], 1);
    }
    value = std::move(r.value);
    return *this;
}

ByteBigInt& ByteBigInt::appendBytes(const uint8_t* data, size_t size) {
    value.insert(value.end(), data, data + size);
    trim();
    return *this;
}

ByteBigInt ByteBigInt::modPow(const ByteBigInt& base, const ByteBigInt& e, const ByteBigInt& m) {
    if (base.isZero() || e.isZero() || m.isZero())
        return ByteBigInt();
    ByteBigInt result = fromBytes(reinterpret_cast<const uint8_t*>("\1"), 1);
    const uint8_t top = e.value[0];
    int bit = 7;
    // Ends because the top byte of a non-zero minimal exponent has a bit set.
    while ((top >> bit & 1) == 0)
        --bit;
    for (size_t i = 0; i < e.value.size(); ++i, bit = 7) {
        for (; bit >= 0; --bit) {
            // Reducing after every product keeps the numbers short. For 3^5 mod 7 the exponent
            // bits 101 take the result from 1 to 3, then 2, then 4 and 5.
            result.multiply(result).remainder(m);
            if (e.value[i] >> bit & 1)
                result.multiply(base).remainder(m);
        }
    }
    return result;
}
