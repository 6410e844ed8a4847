// test-label: unit
#include "driver/zoclientd/udp/UdpFlowTable.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zoclientd::UdpFlowKey;
using zoclientd::UdpFlowTable;

constexpr uint32_t ANN = 1001;
constexpr uint32_t BEN = 1002;

// The table's flows on a clock the test moves: the flow of each application port has an address
// object of its own (a place in `objects`, never used as one).
class UdpFlowTableTest : public testing::Test {
protected:
    UdpFlowKey keyOf(uint16_t port) const {
        return {{htonl(0x0A010001), htons(port)}, {htonl(0x0A020002), htons(53)}};
    }
    kshim::FileObject* objectOf(uint16_t port) {
        return reinterpret_cast<kshim::FileObject*>(&objects[port % objects.size()]);
    }

    // A new flow of the owner a second after the last, when there is room; the flows ended for it.
    std::vector<kshim::FileObject*> open(UdpFlowTable& table, uint32_t owner, uint16_t port) {
        now += 1s;
        std::vector<kshim::FileObject*> ended;
        if (table.makeRoom(owner, ended))
            table.add(keyOf(port), owner, objectOf(port));
        return ended;
    }

    std::chrono::steady_clock::time_point now{};
    UdpFlowTable::Clock clock = [this] { return now; };
    std::array<char, 1000> objects{};
};

// Alone, a user holds the whole table; past it, its own idlest flow makes room (not its busiest).
TEST_F(UdpFlowTableTest, ALoneUserHoldsTheWholeTableAndItsIdlestGivesWay) {
    UdpFlowTable table(8, clock);
    for (uint16_t port = 1; port <= 8; ++port)
        EXPECT_TRUE(open(table, ANN, port).empty()) << port;
    EXPECT_EQ(table.heldBy(ANN), 8u);
    now += 1s;
    table.use(keyOf(1));
    EXPECT_EQ(open(table, ANN, 9), std::vector<kshim::FileObject*>{objectOf(2)}) << "not the idlest";
    EXPECT_EQ(table.size(), 8u);
    EXPECT_EQ(table.heldBy(ANN), 8u);
}

// In a full table another user's new flow ends the idlest of an owner two or more ahead, else its
// own: two users one apart keep what they hold.
TEST_F(UdpFlowTableTest, AFullTableTakesOnlyFromAnOwnerTwoAhead) {
    UdpFlowTable table(5, clock);
    for (uint16_t port = 1; port <= 4; ++port)
        open(table, ANN, port);
    table.use(keyOf(1));
    EXPECT_TRUE(open(table, BEN, 100).empty());
    EXPECT_EQ(open(table, BEN, 101), std::vector<kshim::FileObject*>{objectOf(2)}) << "ann's idlest";
    EXPECT_EQ(table.heldBy(ANN), 3u);
    EXPECT_EQ(table.heldBy(BEN), 2u);
    for (const auto& [owner, port] : {std::pair{BEN, 102}, std::pair{ANN, 5}, std::pair{BEN, 103}}) {
        const uint32_t other = owner == ANN ? BEN : ANN;
        const size_t before = table.heldBy(other);
        EXPECT_EQ(open(table, owner, static_cast<uint16_t>(port)).size(), 1u);
        EXPECT_EQ(table.heldBy(other), before) << "one apart, taken from";
    }
}

// A flow replaced by another owner's, or ended idle, no longer counts for its owner: neither is
// that owner taken from as if it held them, nor does it look larger than it is.
TEST_F(UdpFlowTableTest, ReplacedAndExpiredFlowsNoLongerCount) {
    UdpFlowTable table(4, clock);
    open(table, ANN, 1);
    table.add(keyOf(1), BEN, objectOf(1));
    EXPECT_EQ(table.heldBy(ANN), 0u);
    EXPECT_EQ(table.heldBy(BEN), 1u);
    for (uint16_t port = 2; port <= 4; ++port)
        open(table, ANN, port);
    now += UdpFlowTable::kIdle;
    EXPECT_EQ(table.expire().size(), 4u);
    EXPECT_EQ(table.heldBy(ANN), 0u);
    EXPECT_EQ(table.heldBy(BEN), 0u);

    // After many flows of ann have come and gone, her one flow stays while ben fills the rest.
    open(table, ANN, 10);
    for (uint16_t port = 100; port < 110; ++port)
        open(table, BEN, port);
    EXPECT_EQ(table.heldBy(ANN), 1u);
    EXPECT_EQ(table.heldBy(BEN), 3u);
}

} // namespace
