/*
 * Fixes how a growable byte buffer manages its block: the size it starts with, how far each kind
 * of growth goes, and what happens when a request is refused. Growth comes in different forms, a
 * step schedule for single bytes, one and a half times the need for larger appends, and exact
 * sizes on request, so many tests compare capacities to the byte. Refusals are checked by taking a
 * snapshot before the calls and comparing it afterwards. The last tests cover copying and reading
 * from a stream.
 */
#include "base/text/ByteBuffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Builds the string from the stored length, so NUL bytes inside survive. The empty case is handled
// first because data() is null for a buffer without a block.
std::string contents(const ByteBuffer& buffer) {
    if (buffer.getLength() == 0)
        return std::string();
    return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(buffer.getLength()));
}

// Captures everything that must stay the same when an operation is refused.
struct State {
    explicit State(const ByteBuffer& b)
        : data(b.data()), length(b.getLength()), capacity(b.getCapacity()), bytes(contents(b)) {}
    // Compares the address too, so a refused call may not even move the same bytes to a new block.
    // The old pointer is only compared, never read through.
    bool operator==(const State&) const = default;
    const uint8_t* data;
    int length;
    int capacity;
    std::string bytes;
};

TEST(ByteBuffer, ConstructionSizes) {
    ByteBuffer plain;
    EXPECT_EQ(plain.getCapacity(), 80);
    EXPECT_EQ(plain.getLength(), 0);
    EXPECT_EQ(plain.getFlags(), 0);

    ByteBuffer empty(0);
    EXPECT_EQ(empty.getCapacity(), 0);
    EXPECT_EQ(empty.data(), nullptr);

    ByteBuffer negative(-5);
    EXPECT_EQ(negative.getCapacity(), 0);

    ByteBuffer filled("hello", 5);
    // Five bytes of content plus the 80 a plain buffer starts with.
    EXPECT_EQ(filled.getCapacity(), 85);
    EXPECT_EQ(contents(filled), "hello");
}

// The starting capacity decides the path. From 80 the next step is 1024 and then each step
// doubles; 0 and 1 go to 80 first; 50 doubles to 100, 200 and 400 and so never meets the 80 or
// 1024 step.
TEST(ByteBuffer, AutomaticGrowthSchedule) {
    struct Case {
        int start;
        std::vector<int> capacities; // successive capacities while appending byte by byte
    };
    const Case cases[] = {
        {80, {80, 1024, 2048, 4096, 8192}},
        {0, {0, 80, 1024, 2048}},
        {50, {50, 100, 200, 400}},
        {1, {1, 80, 1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        ByteBuffer buffer(c.start);
        std::vector<int> seen{buffer.getCapacity()};
        // Runs until as many capacities were seen as the case lists. Starting at 80, the step to
        // 8192 comes with byte 4097.
        for (int i = 0; seen.size() < c.capacities.size(); ++i) {
            ASSERT_TRUE(buffer.appendByte(static_cast<uint8_t>(i)));
            if (buffer.getCapacity() != seen.back())
                seen.push_back(buffer.getCapacity());
        }
        EXPECT_EQ(seen, c.capacities);
        // Checks that every earlier byte came through all the moves; the values wrap after 255.
        for (int i = 0; i < buffer.getLength(); ++i)
            ASSERT_EQ(buffer.data()[i], static_cast<uint8_t>(i));
    }
}

// The need is the length after the append, not the number of new bytes: 70 + 11 = 81 gives 121. An
// append that fills the block exactly, as 80 bytes in 80 do, does not grow it.
TEST(ByteBuffer, AppendGrowsToOneAndAHalfTimesTheNeed) {
    const std::string hundred(100, 'x');
    ByteBuffer buffer;
    ASSERT_TRUE(buffer.append(hundred.data(), 100));
    EXPECT_EQ(buffer.getCapacity(), 150);
    EXPECT_EQ(contents(buffer), hundred);

    ByteBuffer partly;
    ASSERT_TRUE(partly.append(std::string(70, 'a')));
    ASSERT_TRUE(partly.append(std::string(11, 'b')));
    EXPECT_EQ(partly.getCapacity(), 121); // 81 * 1.5, truncated
    EXPECT_EQ(contents(partly), std::string(70, 'a') + std::string(11, 'b'));

    ByteBuffer fits;
    ASSERT_TRUE(fits.append(std::string(80, 'c')));
    EXPECT_EQ(fits.getCapacity(), 80);
}

TEST(ByteBuffer, AppendForms) {
    ByteBuffer buffer(0);
    EXPECT_TRUE(buffer.append("ab"));
    EXPECT_TRUE(buffer.append(std::string("c\0d", 3)));
    ByteBuffer other("ef", 2);
    EXPECT_TRUE(buffer.append(other));
    EXPECT_TRUE(buffer.appendDecimal(-42));
    EXPECT_TRUE(buffer.appendDecimal(LONG_MIN));
    // A null pointer is fine as long as no bytes are asked for; the next test refuses null with a
    // length of 3.
    EXPECT_TRUE(buffer.append(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(buffer.append(nullptr, 0));
    EXPECT_EQ(contents(buffer), std::string("abc\0def-42", 10) + std::to_string(LONG_MIN));

    // Appending its own bytes while the block is replaced under them.
    ByteBuffer self(2);
    self.append("xy");
    // Needs 4 bytes and has 2, so the block grows to 6 while the source lies in the old one. The
    // source must be copied before that block is released.
    EXPECT_TRUE(self.append(self));
    EXPECT_EQ(contents(self), "xyxy");
    EXPECT_EQ(self.getCapacity(), 6);
    // Source and target share one block here: 4 + 2 fits the 6 bytes exactly, so nothing moves.
    EXPECT_TRUE(self.append(self.data() + 1, 2));
    EXPECT_EQ(contents(self), "xyxyyx");
    EXPECT_EQ(self.getCapacity(), 6);
    // The raw pointer leads into the block that is about to be replaced: 8 bytes are needed, and 8
    // * 1.5 gives 12.
    EXPECT_TRUE(self.append(self.data() + 4, 2));
    EXPECT_EQ(contents(self), "xyxyyxyx");
    EXPECT_EQ(self.getCapacity(), 12);
}

TEST(ByteBuffer, RefusedAppendsChangeNothing) {
    ByteBuffer buffer("abc", 3);
    const State before(buffer);
    const char bytes[4] = "xyz";
    EXPECT_FALSE(buffer.append(bytes, -1));
    EXPECT_FALSE(buffer.append(nullptr, 3));
    // length + n and its growth would overflow 32 bits; refused before any byte is read.
    EXPECT_FALSE(buffer.append(bytes, INT_MAX));
    // Here the sum 3 + (INT_MAX - 3) still fits an int; it is the added half that would overflow.
    EXPECT_FALSE(buffer.append(bytes, INT_MAX - 3));
    EXPECT_FALSE(buffer.append(bytes, ByteBuffer::sizeLimit));
    EXPECT_EQ(State(buffer), before);
}

// Without an argument the block is kept for reuse; with one, the capacity becomes exactly that
// number, smaller or larger, and 0 gives the block up.
TEST(ByteBuffer, ClearKeepsOrSetsTheCapacity) {
    ByteBuffer buffer(1024);
    buffer.append("data");
    const uint8_t* block = buffer.data();
    buffer.clear();
    EXPECT_EQ(buffer.getLength(), 0);
    EXPECT_EQ(buffer.getCapacity(), 1024);
    buffer.clear(1024);
    EXPECT_EQ(buffer.data(), block); // same capacity: no new block
    buffer.clear(10);
    EXPECT_EQ(buffer.getCapacity(), 10);
    EXPECT_EQ(buffer.getLength(), 0);
    buffer.clear(0);
    EXPECT_EQ(buffer.getCapacity(), 0);
    EXPECT_EQ(buffer.data(), nullptr);
}

TEST(ByteBuffer, SetLengthAndReserve) {
    ByteBuffer buffer("abc", 3); // capacity 83
    const State before(buffer);
    EXPECT_FALSE(buffer.setLength(-1));
    EXPECT_FALSE(buffer.setLength(INT_MAX)); // its growth would overflow 32 bits
    // Refused because the added half would take the capacity past the limit.
    EXPECT_FALSE(buffer.reserve(ByteBuffer::sizeLimit));
    EXPECT_EQ(State(buffer), before);

    EXPECT_TRUE(buffer.setLength(2));
    EXPECT_EQ(contents(buffer), "ab");
    // Beyond the capacity of 83, so the block grows to 200 * 1.5 = 300. Nothing is checked about
    // the bytes between the old length and the new one.
    EXPECT_TRUE(buffer.setLength(200));
    EXPECT_EQ(buffer.getLength(), 200);
    EXPECT_EQ(buffer.getCapacity(), 300);
    EXPECT_EQ(std::memcmp(buffer.data(), "ab", 2), 0); // the used bytes move with the growth

    ByteBuffer reserved("xy", 2);
    EXPECT_TRUE(reserved.reserve(500));
    EXPECT_EQ(reserved.getLength(), 2);
    EXPECT_EQ(reserved.getCapacity(), 750);
    // A reserve below the present capacity succeeds and does nothing; it never shrinks the block.
    EXPECT_TRUE(reserved.reserve(10));
    EXPECT_EQ(reserved.getCapacity(), 750);
    EXPECT_EQ(contents(reserved), "xy");
}

// The NUL goes behind the content and is not part of the length. A full buffer has to grow for it,
// so a pointer taken from data() earlier may be stale after c_str().
TEST(ByteBuffer, CStrTerminatesWithoutCounting) {
    ByteBuffer full(4);
    full.append("abcd");
    char* text = full.c_str();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abcd");
    EXPECT_EQ(full.getLength(), 4);
    EXPECT_EQ(full.getCapacity(), 5); // grown by exactly one byte

    ByteBuffer roomy;
    roomy.append("ab");
    const uint8_t* block = roomy.data();
    EXPECT_STREQ(roomy.c_str(), "ab");
    // With a spare byte available the terminator is written in place and the block stays.
    EXPECT_EQ(roomy.data(), block);

    ByteBuffer empty(0);
    EXPECT_STREQ(empty.c_str(), "");
    EXPECT_EQ(empty.getCapacity(), 1);
}

TEST(ByteBuffer, ExplicitReallocation) {
    ByteBuffer buffer("hello", 5);
    const State before(buffer);
    // An explicit request for the limit itself is refused, although the automatic step in the next
    // test may land on it.
    EXPECT_FALSE(buffer.reallocate(ByteBuffer::sizeLimit));
    EXPECT_FALSE(buffer.reallocate(INT_MAX));
    EXPECT_EQ(State(buffer), before);

    EXPECT_TRUE(buffer.reallocate(2)); // never below the length
    // The request for 2 is raised to the length of 5, which still drops the 80 spare bytes.
    EXPECT_EQ(buffer.getCapacity(), 5);
    EXPECT_EQ(contents(buffer), "hello");
    EXPECT_TRUE(buffer.reallocate(4096));
    EXPECT_EQ(buffer.getCapacity(), 4096);
    EXPECT_EQ(contents(buffer), "hello");
}

TEST(ByteBuffer, AutomaticStepReachesTheLimitOnceThenFails) {
    // Only address space is taken: the blocks stay untouched while the buffer is empty.
    ByteBuffer buffer(ByteBuffer::sizeLimit / 2 + 1);
    ASSERT_EQ(buffer.getCapacity(), ByteBuffer::sizeLimit / 2 + 1);
    EXPECT_TRUE(buffer.reallocate());
    EXPECT_EQ(buffer.getCapacity(), ByteBuffer::sizeLimit);
    const State before(buffer);
    EXPECT_FALSE(buffer.reallocate());
    EXPECT_EQ(State(buffer), before);
}

TEST(ByteBuffer, CopiesAreIndependent) {
    ByteBuffer original(200);
    original.append("secret");
    original.setFlags(ByteBuffer::wipeOnFree);

    ByteBuffer copy(original);
    EXPECT_EQ(copy.getCapacity(), 200);
    // The flags travel with the copy, so a buffer marked to be wiped keeps that mark in its
    // duplicates.
    EXPECT_EQ(copy.getFlags(), ByteBuffer::wipeOnFree);
    EXPECT_EQ(contents(copy), "secret");
    EXPECT_NE(copy.data(), original.data());

    ByteBuffer assigned;
    assigned = original;
    assigned.append("!");
    EXPECT_EQ(contents(assigned), "secret!");
    EXPECT_EQ(contents(original), "secret");

    ByteBuffer& alias = assigned;
    // Self-assignment: the content must survive even though source and target are one block.
    assigned = alias;
    EXPECT_EQ(contents(assigned), "secret!");
}

TEST(ByteBuffer, ReadsAWholeStream) {
    std::string data(3000, '\0');
    // Seven is odd, so the pattern runs through all 256 byte values, NUL and white space included,
    // where a formatted text read would stop or skip.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    struct Case {
        int capacity;
        std::string prefix;
    };
    for (const Case& c : {Case{80, ""}, Case{0, ""}, Case{3, "pre"}}) {
        SCOPED_TRACE(c.capacity);
        ByteBuffer buffer(c.capacity);
        // The prefix "pre" fills its buffer of 3 completely, so the stream read must append behind
        // it and grow at once.
        buffer.append(c.prefix);
        std::istringstream in(data);
        in >> buffer;
        EXPECT_EQ(contents(buffer), c.prefix + data);
    }

    ByteBuffer buffer;
    std::istringstream empty("");
    // A stream that ends at once counts as success and adds nothing.
    EXPECT_TRUE(buffer.readFrom(empty));
    EXPECT_EQ(buffer.getLength(), 0);
}

} // namespace
