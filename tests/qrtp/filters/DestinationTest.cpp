// test-label: unit
#include "qrtp/filters/Destination.h"
#include "qrtp/filters/DestinationList.h"

#include "base/ezo/Ezo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// a.b.c.d in network order.
uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

CountedPtr<Destination> dest(uint32_t ipFrom, uint32_t ipTo, uint16_t portFrom, uint16_t portTo,
                             const char* host, bool confirm = false) {
    return CountedPtr<Destination>(new Destination(ipFrom, ipTo, portFrom, portTo, host, confirm));
}

std::vector<std::string> hosts(const DestinationList& list) {
    std::vector<std::string> names;
    for (const CountedPtr<Destination>& d : list.getEntries())
        names.push_back(d->hostName);
    return names;
}

TEST(DestinationTest, AddCompletesOpenEndsAndSameResourceSharesConfirm) {
    for (const bool firstConfirms : {true, false}) {
        DestinationList list;
        // The test keeps its own pointers because add works on the very objects it is given: it
        // fills in their open ends and may set confirm on them, also on an entry added earlier.
        // Running with the flag on either side shows that it spreads both ways.
        CountedPtr<Destination> web = dest(ip(10, 0, 0, 1), ip(10, 0, 0, 10), 80, 80, "web", firstConfirms);
        CountedPtr<Destination> single = dest(ip(10, 0, 0, 5), 0, 80, 0, "WEB", !firstConfirms);
        list.add(web);
        list.add(single);

        EXPECT_EQ(hosts(list), (std::vector<std::string>{"web", "WEB"}));
        EXPECT_EQ(single->ipTo, ip(10, 0, 0, 5));
        EXPECT_EQ(single->portTo, 80);
        EXPECT_TRUE(web->confirm);
        EXPECT_TRUE(single->confirm);
    }
}

TEST(DestinationTest, SameResourceWithoutConfirmStaysUnconfirmed) {
    DestinationList list;
    CountedPtr<Destination> web = dest(ip(10, 0, 0, 1), ip(10, 0, 0, 10), 80, 80, "web");
    CountedPtr<Destination> again = dest(ip(10, 0, 0, 5), 0, 80, 0, "web");
    list.add(web);
    list.add(again);
    // Sharing only passes on a confirm that one of the entries already has; two entries without it
    // must not gain it.
    EXPECT_FALSE(web->confirm);
    EXPECT_FALSE(again->confirm);
}

TEST(DestinationTest, OverlapWithAnotherResourceThrowsAndAddsNothing) {
    DestinationList list;
    list.add(dest(ip(10, 0, 0, 1), ip(10, 0, 0, 10), 80, 80, "web"));
    list.add(dest(ip(10, 0, 0, 5), 0, 80, 0, "WEB"));
    try {
        list.add(dest(ip(10, 0, 0, 5), 0, 80, 0, "mail"));
        FAIL() << "no error";
    } catch (const Ezo& e) {
        EXPECT_EQ(e.getCode(), 5030129u);
    }
    // The refused entry must leave no trace, so the list has to be checked for conflicts before it
    // is changed.
    EXPECT_EQ(hosts(list), (std::vector<std::string>{"web", "WEB"}));
}

TEST(DestinationTest, OverlapTable) {
    // Existing: 10.0.1.0-10.0.1.255, ports 100-200.
    Destination existing(ip(10, 0, 1, 0), ip(10, 0, 1, 255), 100, 200, "r", false);
    struct Case {
        const char* name;
        uint32_t ipFrom, ipTo;
        uint16_t portFrom, portTo;
        bool overlaps;
    };
    const Case cases[] = {
        {"inside", ip(10, 0, 1, 5), ip(10, 0, 1, 6), 150, 150, true},
        {"first address inside", ip(10, 0, 1, 200), ip(10, 0, 2, 9), 100, 100, true},
        {"last address inside", ip(10, 0, 0, 200), ip(10, 0, 1, 0), 200, 200, true},
        {"enclosing", ip(10, 0, 0, 0), ip(10, 0, 2, 255), 1, 65535, true},
        {"addresses below", ip(10, 0, 0, 0), ip(10, 0, 0, 255), 150, 150, false},
        {"addresses above", ip(10, 0, 2, 0), ip(10, 0, 2, 0), 150, 150, false},
        {"ports apart", ip(10, 0, 1, 5), ip(10, 0, 1, 5), 201, 300, false},
        // Host-order comparison: 9.0.1.5 is below the range though its low byte is not.
        {"compared in host order", ip(9, 0, 1, 5), ip(9, 255, 255, 255), 150, 150, false},
        {"high first byte", ip(11, 0, 0, 0), ip(11, 0, 0, 0), 150, 150, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(existing.overlaps(c.ipFrom, c.ipTo, c.portFrom, c.portTo), c.overlaps) << c.name;
}

TEST(DestinationTest, EnclosingRangeIsFoundAsOverlapping) {
    DestinationList list;
    list.add(dest(ip(10, 0, 0, 10), ip(10, 0, 0, 20), 80, 90, "inner"));
    CountedPtr<Destination> found = list.findOverlapping(ip(10, 0, 0, 1), ip(10, 0, 0, 30), 1, 1000);
    ASSERT_FALSE(found.isNull());
    EXPECT_EQ(found->hostName, "inner");
    EXPECT_THROW(list.add(dest(ip(10, 0, 0, 1), ip(10, 0, 0, 30), 1, 1000, "outer")), Ezo);
    EXPECT_TRUE(list.findOverlapping(ip(10, 0, 0, 21), 0, 80, 0).isNull());
}

TEST(DestinationTest, FindTakesTheFirstContainingRange) {
    DestinationList list;
    list.add(dest(ip(10, 0, 0, 0), ip(10, 0, 0, 255), 53, 0, "dns"));
    list.add(dest(ip(10, 0, 0, 5), 0, 1000, 2000, "app"));
    EXPECT_EQ(hosts(list), (std::vector<std::string>{"dns", "app"}));

    struct Case {
        uint32_t ip;
        uint16_t port;
        const char* host; // null: none
    };
    const Case cases[] = {
        {ip(10, 0, 0, 5), 1500, "app"}, {ip(10, 0, 0, 5), 53, "dns"},     {ip(10, 0, 1, 1), 53, nullptr},
        {ip(10, 0, 0, 5), 1000, "app"}, {ip(10, 0, 0, 5), 2000, "app"},   {ip(10, 0, 0, 5), 2001, nullptr},
        {ip(10, 0, 0, 255), 53, "dns"}, {ip(10, 0, 0, 6), 1500, nullptr},
    };
    // The port decides between the two entries at 10.0.0.5. Both ends of app's range belong to it,
    // so 1000 and 2000 are found and 2001 is not.
    for (const Case& c : cases) {
        CountedPtr<Destination> found = list.find(c.ip, c.port);
        // A null host needs its own branch, since a std::string must not be compared with a null
        // pointer.
        if (c.host == nullptr)
            EXPECT_TRUE(found.isNull()) << c.port;
        else
            EXPECT_TRUE(!found.isNull() && found->hostName == c.host) << c.port;
    }
}

TEST(DestinationTest, RemoveTable) {
    struct Case {
        const char* name;
        uint32_t ipFrom, ipTo;
        uint16_t portFrom, portTo;
        const char* host;
        bool removed;
    };
    const Case cases[] = {
        {"exact", ip(10, 0, 0, 1), ip(10, 0, 0, 10), 80, 90, "web", true},
        {"open last address and port", ip(10, 0, 0, 1), 0, 80, 0, "web", true},
        {"name differs in case", ip(10, 0, 0, 1), ip(10, 0, 0, 10), 80, 90, "WEB", false},
        {"other last address", ip(10, 0, 0, 1), ip(10, 0, 0, 11), 80, 90, "web", false},
        {"other first port", ip(10, 0, 0, 1), ip(10, 0, 0, 10), 81, 90, "web", false},
        {"other last port", ip(10, 0, 0, 1), ip(10, 0, 0, 10), 80, 91, "web", false},
        {"other first address", ip(10, 0, 0, 2), ip(10, 0, 0, 10), 80, 90, "web", false},
    };
    for (const Case& c : cases) {
        // Each row needs a fresh list, because a successful removal would leave the later rows
        // nothing to find.
        DestinationList list;
        CountedPtr<Destination> web = dest(ip(10, 0, 0, 1), ip(10, 0, 0, 10), 80, 90, "web");
        list.add(web);
        list.add(dest(ip(10, 0, 1, 1), 0, 80, 0, "other"));

        CountedPtr<Destination> removed = list.remove(c.ipFrom, c.ipTo, c.portFrom, c.portTo, c.host);
        if (c.removed) {
            // The caller gets the stored object itself, so its completed ranges can still be used
            // after it has left the list.
            EXPECT_EQ(removed.get(), web.get()) << c.name;
            EXPECT_EQ(hosts(list), (std::vector<std::string>{"other"})) << c.name;
            // The tunnel closes what lies inside the removed ranges.
            EXPECT_TRUE(removed->contains(ip(10, 0, 0, 7), 85)) << c.name;
        } else {
            EXPECT_TRUE(removed.isNull()) << c.name;
            EXPECT_EQ(hosts(list), (std::vector<std::string>{"web", "other"})) << c.name;
        }
    }
}

} // namespace
