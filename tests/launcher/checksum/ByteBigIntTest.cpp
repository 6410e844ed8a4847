// The launcher's own big-integer arithmetic: small cases by hand, and every operation against
// OpenSSL's BIGNUM on random numbers of the checksum key's size.
#include "launcher/checksum/ByteBigInt.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/rand.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes are read most significant first, so {1, 0} is 256. An empty vector is passed on with
// length 0 and has to come out as zero.
ByteBigInt number(const Bytes& bytes) {
    return ByteBigInt::fromBytes(bytes.data(), bytes.size());
}

using BnPointer = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

// BN_bin2bn reads its bytes most significant first, the order bytes() gives, so nothing is
// reversed. With a null third argument OpenSSL allocates the BIGNUM, and the returned pointer owns
// it.
BnPointer toBn(const ByteBigInt& value) {
    return BnPointer(BN_bin2bn(value.bytes().data(), static_cast<int>(value.length()), nullptr), &BN_free);
}

// BIGNUM gives zero as no bytes; the minimal form is the single byte 0.
Bytes fromBn(const BIGNUM* value) {
    Bytes bytes(static_cast<size_t>(BN_num_bytes(value)));
    // Only the absolute value is written, so a negative result would lose its sign here without
    // any error.
    BN_bn2bin(value, bytes.data());
    return bytes.empty() ? Bytes{0} : bytes;
}

// BN_RAND_TOP_ANY leaves the top bits to chance, so bits is the upper bound of the length and the
// number may come out shorter.
ByteBigInt randomNumber(int bits) {
    BnPointer value(BN_new(), &BN_free);
    BN_rand(value.get(), bits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    return number(fromBn(value.get()));
}

struct Case {
    const char* what;
    Bytes left;
    Bytes right;
    Bytes expected;
};

// op changes its left operand in place. Each case therefore builds a fresh number, and the result
// is read back from left.
void expectEach(const std::vector<Case>& cases,
                const std::function<void(ByteBigInt&, const ByteBigInt&)>& op) {
    for (const Case& c : cases) {
        ByteBigInt left = number(c.left);
        op(left, number(c.right));
        EXPECT_EQ(left.bytes(), c.expected) << c.what;
    }
}

TEST(ByteBigIntTest, KeepsMinimalFormAndComparesByLengthFirst) {
    // Only zeros in front are dropped. The last 0 belongs to the value, 7 * 256 = 1792.
    EXPECT_EQ(number({0, 0, 7, 0}).bytes(), (Bytes{7, 0}));
    EXPECT_EQ(number({}).bytes(), Bytes{0});
    EXPECT_TRUE(number({0, 0}).isZero());
    EXPECT_TRUE(ByteBigInt().isZero());
    // 256 against 255: the longer number is greater although its first byte is smaller. Comparing
    // lengths first works only because both are in minimal form.
    EXPECT_EQ(number({1, 0}).compare(number({0xff})), 1);
    EXPECT_EQ(number({0xff}).compare(number({1, 0})), -1);
    EXPECT_EQ(number({2, 1}).compare(number({2, 1})), 0);
    EXPECT_EQ(number({2, 1}).compare(number({2, 2})), -1);
}

TEST(ByteBigIntTest, AddsAndSubtractsWithCarryAndBorrow) {
    // 255 + 1 = 256, so the sum needs one byte more than either operand.
    expectEach({{"carry into a new byte", {0xff}, {1}, {1, 0}},
                {"shorter right operand", {1, 0xff, 0xff}, {1}, {2, 0, 0}},
                {"shorter left operand", {1}, {0xff, 0xff}, {1, 0, 0}},
                {"to zero", {0}, {3, 4}, {3, 4}},
                {"zero", {3, 4}, {0}, {3, 4}}},
               [](ByteBigInt& left, const ByteBigInt& right) { left.add(right); });
    // 65536 - 1 = 65535: the borrow runs through both zero bytes and the leading byte disappears.
    // There are no negative numbers, so 5 - 1286 gives zero.
    expectEach({{"borrow across bytes", {1, 0, 0}, {1}, {0xff, 0xff}},
                {"equal gives zero", {5, 6}, {5, 6}, {0}},
                {"smaller gives zero", {5}, {5, 6}, {0}},
                {"zero", {5, 6}, {0}, {5, 6}}},
               [](ByteBigInt& left, const ByteBigInt& right) { left.subtract(right); });
}

TEST(ByteBigIntTest, MultipliesAndDividesSmallNumbers) {
    expectEach({{"255 x 255", {0xff}, {0xff}, {0xfe, 0x01}},
                {"by zero", {1, 2}, {0}, {0}},
                {"zero by", {0}, {1, 2}, {0}},
                {"by one", {1, 2}, {1}, {1, 2}},
                {"two bytes each", {0x12, 0x34}, {0x56, 0x78}, {0x06, 0x26, 0x00, 0x60}}},
               [](ByteBigInt& left, const ByteBigInt& right) { left.multiply(right); });
    // In the case with the longer remainder the left number is 2^32 + 5 and the divisor 2^16,
    // which leaves 5. A zero divisor is no error: the left number stays as it is.
    expectEach({{"256 by 255", {1, 0}, {0xff}, {1}},
                {"equal", {1, 0}, {1, 0}, {0}},
                {"smaller is kept", {0xfe}, {0xff}, {0xfe}},
                {"longer remainder", {1, 0, 0, 0, 5}, {1, 0, 0}, {5}},
                {"by zero is kept", {7}, {0}, {7}}},
               [](ByteBigInt& left, const ByteBigInt& right) { left.remainder(right); });
    // The value is 0x8001. Times 2 it is 0x10002, which grows by a byte, and times 0xff it is
    // 0x7f80ff.
    for (const auto& [factor, expected] : std::vector<std::pair<uint8_t, Bytes>>{
             {0, {0}}, {1, {0x80, 1}}, {2, {1, 0, 2}}, {0xff, {0x7f, 0x80, 0xff}}}) {
        ByteBigInt value = number({0x80, 1});
        EXPECT_EQ(value.multiplyByte(factor).bytes(), expected) << int(factor);
    }
    EXPECT_EQ(number({0}).appendBytes(Bytes{0, 9}.data(), 2).bytes(), Bytes{9});
    // Appending shifts the number up by whole bytes: 3 * 65536 + 9. Zeros that end up in front, as
    // when the number was zero, are dropped again.
    EXPECT_EQ(number({3}).appendBytes(Bytes{0, 9}.data(), 2).bytes(), (Bytes{3, 0, 9}));
}

// A zero in any of the three places gives zero, the exponent included: 5^0 counts as 0 here, not
// 1.
TEST(ByteBigIntTest, ModPowOfZeroOperandsIsZero) {
    const ByteBigInt five = number({5});
    EXPECT_TRUE(ByteBigInt::modPow(ByteBigInt(), five, five).isZero());
    EXPECT_TRUE(ByteBigInt::modPow(five, ByteBigInt(), five).isZero());
    EXPECT_TRUE(ByteBigInt::modPow(five, five, ByteBigInt()).isZero());
    // 3^5 = 243 = 3 * 80 + 3; an unreduced base works the same.
    EXPECT_EQ(ByteBigInt::modPow(number({3}), five, number({80})).bytes(), Bytes{3});
    EXPECT_EQ(ByteBigInt::modPow(number({83}), five, number({80})).bytes(), Bytes{3});
}

TEST(ByteBigIntTest, ArithmeticAgreesWithOpenSslOnRandomLargeNumbers) {
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_new(), &BN_CTX_free);
    BnPointer result(BN_new(), &BN_free);
    // a shrinks from 2816 to 2777 bits and b from 1408 to 1291. The steps of 1 and 3 bits move the
    // top bit through every position within a byte.
    for (int round = 0; round < 40; ++round) {
        const ByteBigInt a = randomNumber(2816 - round);
        const ByteBigInt b = randomNumber(1408 - 3 * round);
        const BnPointer bnA = toBn(a);
        const BnPointer bnB = toBn(b);

        // The operations work in place, so each one gets a copy and a stays intact for the next.
        ByteBigInt sum = a;
        BN_add(result.get(), bnA.get(), bnB.get());
        EXPECT_EQ(sum.add(b).bytes(), fromBn(result.get()));
        ByteBigInt difference = a;
        // a is drawn from over a thousand bits more than b, so in practice it is the larger one
        // and the difference is not negative, which subtract could not express.
        BN_sub(result.get(), bnA.get(), bnB.get());
        EXPECT_EQ(difference.subtract(b).bytes(), fromBn(result.get()));
        ByteBigInt product = a;
        BN_mul(result.get(), bnA.get(), bnB.get(), context.get());
        EXPECT_EQ(product.multiply(b).bytes(), fromBn(result.get()));
        ByteBigInt rest = a;
        BN_mod(result.get(), bnA.get(), bnB.get(), context.get());
        EXPECT_EQ(rest.remainder(b).bytes(), fromBn(result.get())) << "round " << round;
    }
}

TEST(ByteBigIntTest, ModPowAgreesWithOpenSslOnRandomKeySizedInputs) {
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_new(), &BN_CTX_free);
    BnPointer expected(BN_new(), &BN_free);
    const ByteBigInt f4 = number({1, 0, 1});
    for (int round = 0; round < 12; ++round) {
        BnPointer modulus(BN_new(), &BN_free);
        // An odd modulus with its top bit set, as an RSA modulus is.
        BN_rand(modulus.get(), 1408, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
        BnPointer base(BN_new(), &BN_free);
        // The base is drawn below the modulus, as a signature has to be.
        BN_rand_range(base.get(), modulus.get());
        const ByteBigInt m = number(fromBn(modulus.get()));
        const ByteBigInt s = number(fromBn(base.get()));
        // 65537 as the key has it, and then random exponents of a few bytes.
        const ByteBigInt e = round < 8 ? f4 : randomNumber(8 * round);
        BN_mod_exp(expected.get(), base.get(), toBn(e).get(), modulus.get(), context.get());
        EXPECT_EQ(ByteBigInt::modPow(s, e, m).bytes(), fromBn(expected.get())) << "round " << round;
    }
}

} // namespace
