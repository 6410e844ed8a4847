/*
 * Pins down when the two smart pointers delete what they hold: Reference relies on a count kept
 * inside the object, CountedPtr on a block beside it, so it also works for types that have no
 * count. The test types raise an int of the test from their destructors, so a missed or a double
 * deletion shows as a wrong number. That int has to outlive the holders and is therefore declared
 * before them.
 */
#include "base/objects/Reference.h"
#include "base/objects/CountedPtr.h"

#include <gtest/gtest.h>

namespace {

struct Tracked : MultiReferencedObject {
    explicit Tracked(int* deaths) : deaths(deaths) {}
    ~Tracked() override { ++*deaths; }
    int* deaths;
};

// A second base in front of MultiReferencedObject puts the counted base at a non-zero offset.
struct Padding {
    virtual ~Padding() = default;
    long pad[3] = {};
};
struct Offset : Padding, Tracked {
    using Tracked::Tracked;
};

struct Plain {
    explicit Plain(int* deaths) : deaths(deaths) {}
    ~Plain() { ++*deaths; }
    int* deaths;
};

TEST(Reference, CountsFromZeroAndDeletesAtLastRelease) {
    int deaths = 0;
    auto* object = new Tracked(&deaths);
    EXPECT_EQ(object->getRefCount(), 0);
    {
        Reference<Tracked> first(object);
        EXPECT_EQ(object->getRefCount(), 1);
        {
            Reference<Tracked> copy(first);
            EXPECT_EQ(object->getRefCount(), 2);
        }
        EXPECT_EQ(object->getRefCount(), 1);
        EXPECT_EQ(deaths, 0);
    }
    EXPECT_EQ(deaths, 1);
}

TEST(Reference, SelfAndSameObjectAssignmentKeepTheObject) {
    int deaths = 0;
    Reference<Tracked> a(new Tracked(&deaths));
    Reference<Tracked> b(a);
    auto& alias = a;
    a = alias;
    a = b;
    a = a.get();
    EXPECT_EQ(deaths, 0);
    // a and b are still the only holders: a missed release in the assignments above would leave
    // more than 2, a missed acquire less.
    EXPECT_EQ(a->getRefCount(), 2);
    b.release();
    EXPECT_EQ(b.get(), nullptr);
    a = nullptr;
    EXPECT_EQ(deaths, 1);
}

TEST(Reference, CountsThroughABaseAtAnOffset) {
    int deaths = 0;
    auto* object = new Offset(&deaths);
    Reference<Offset> held(object);
    // The conversion shifts the address to the Tracked part, yet both holders must reach the same
    // counter.
    Reference<Tracked> asBase(held);
    EXPECT_EQ(object->getRefCount(), 2);
    held.release();
    asBase.release();
    EXPECT_EQ(deaths, 1);
}

TEST(CountedPtr, NullAllocatesNoBlock) {
    CountedPtr<Plain> empty(nullptr);
    EXPECT_TRUE(empty.isNull());
    EXPECT_EQ(empty.get(), nullptr);
    EXPECT_EQ(empty.useCount(), 0);
    empty.release();
    EXPECT_TRUE(empty == nullptr);
}

TEST(CountedPtr, SharesOneBlockAndDeletesOnce) {
    int deaths = 0;
    auto* object = new Plain(&deaths);
    CountedPtr<Plain> a(object);
    {
        CountedPtr<Plain> b(a);
        CountedPtr<Plain> c;
        c = b;
        EXPECT_EQ(a.useCount(), 3);
        CountedPtr<Plain>& same = c; // self-assignment, through a name the compiler does not flag
        c = same;
        b = a;
        // b gives up one share and takes one of the same block, so 3 stays 3.
        EXPECT_EQ(a.useCount(), 3);
        EXPECT_TRUE(c == object);
    }
    EXPECT_EQ(deaths, 0);
    // a is the sole owner again, so reset deletes the first object.
    a.reset(new Plain(&deaths));
    EXPECT_EQ(deaths, 1);
    a.release();
    EXPECT_EQ(deaths, 2);
}

} // namespace
