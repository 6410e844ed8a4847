// test-label: unit
#include "driver/common/ConnectionInfo.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/kshim/pool/KPool.h"
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/tdi/lists/ObjectList.h"
#include "driver/tdi/tables/ObjectTableEntry.h"
#include "support/LoadedGlobals.h"
#include "support/TestController.h"

#include <gtest/gtest.h>

#include <vector>

namespace zoclient::test {
namespace {

// Two outgoing TCP connections, the second redirected, on the driver's list for one test.
class ListedConnections {
public:
    explicit ListedConnections(LoadedGlobals& loaded) : loaded(loaded) {
        plain.ipproto = redirected.ipproto = PROTOCOL_TCP;
        plain.direction_ = redirected.direction_ = PROTOCOL_DIRECTION_OUTGOING;
        plain.process_id = redirected.process_id = 1234;
        plain.local_shown = plain.local_wire = {0x0A000001, 40000};
        plain.remote_shown = plain.remote_wire = {0x0A000005, 80};
        redirected.local_shown = redirected.local_wire = {0x0A000001, 40001};
        redirected.remote_shown = {0x0A010203, 443};
        redirected.remote_wire = {0x7F000001, 8443};
        // Starts as checked, so that a test can see a new decision set it back to 0.
        plain.checked_decision_ = 1;
        loaded.lock();
        // The order matters: the walk returns entries in ascending key order, and the middle one
        // has to be the one removed for the gap to lie between the other two.
        for (ObjectTableEntry* entry : {&plain, &skipped, &redirected})
            add_object(loaded.globals->outgoing_tcp_list, entry, LIST_OBJECT_TYPE_OT_ENTRY);
        // A connection that went away leaves a gap in the keys.
        delete_holder(loaded.globals->outgoing_tcp_list,
                      find_holder_of(loaded.globals->outgoing_tcp_list, &skipped));
        loaded.unlock();
    }
    // Empties the list before the entries it points to are destroyed. Rule lists given to an entry
    // are pool memory and are freed here. The skipped entry left the list in the constructor, so
    // no request could have given it rules.
    ~ListedConnections() {
        loaded.lock();
        while (ObjectHolder* holder = get_first_object(loaded.globals->outgoing_tcp_list))
            delete_holder(loaded.globals->outgoing_tcp_list, holder);
        loaded.unlock();
        for (ObjectTableEntry* entry : {&plain, &redirected})
            if (entry->valid_ip_list_ != nullptr)
                kshim::ExFreePoolWithTag(entry->valid_ip_list_, DRIVER_POOL_TAG);
    }

    LoadedGlobals& loaded;
    ObjectTableEntry plain;
    ObjectTableEntry skipped;
    ObjectTableEntry redirected;
};

// Sends one enumeration request and returns the record that comes back. Key 0 starts a walk, and
// passing the key of the last record gives the next one. The request may also carry a decision and
// rules for the connection its key names. A refused request must return zero bytes.
ConnectionInfo step(Controller& controller, uint32_t selector, uint32_t key,
                    std::vector<IPRangeRule> rules = {}, uint32_t decision = 0,
                    NTSTATUS expected = STATUS_SUCCESS) {
    ConnectionInfo record;
    record.selector = selector;
    record.key = key;
    record.connection.decision = decision;
    // The rules follow the fixed record, so the input grows with their number while the output
    // stays at ConnectionInfo::SIZE.
    std::vector<uint8_t> bytes(ConnectionInfo::lengthFor(rules.size()));
    record.write(bytes.data(), rules);
    const Controller::Answer answer =
        controller.request(IOCTL_CMD_ENUM_CONNECTIONS, bytes, ConnectionInfo::SIZE);
    EXPECT_EQ(answer.status, expected);
    EXPECT_EQ(answer.returned, expected == STATUS_SUCCESS ? ConnectionInfo::SIZE : 0u);
    return ConnectionInfo::read(answer.buffer.data());
}

// Walks the list to its end, then tries a key that no connection has, and then the other
// selectors.
TEST(EnumConnections, AWalkGivesEachConnectionWithAscendingKeysThenKeyZero) {
    LoadedGlobals loaded;
    Controller controller(loaded);
    ListedConnections listed(loaded);
    const ConnectionInfo first = step(controller, CONNECTION_LIST_OUTGOING_TCP, 0);
    EXPECT_EQ(first.connection.remoteAddress, 0x0A000005u);
    EXPECT_EQ(first.connection.remoteRewriteAddress, 0u); // not redirected
    EXPECT_EQ(first.connection.processId, 1234u);
    const ConnectionInfo second = step(controller, CONNECTION_LIST_OUTGOING_TCP, first.key);
    // The removed connection used up a key. Keys are not renumbered, so a walk in progress neither
    // repeats nor misses an entry.
    EXPECT_GT(second.key, first.key + 1); // the gap stays
    EXPECT_EQ(second.connection.remoteAddress, 0x7F000001u);
    EXPECT_EQ(second.connection.remotePort, 8443u);
    // For a redirected connection the plain fields carry the wire address and the rewrite fields
    // the shown one. Where the two are equal, as at the local end, the rewrite field is 0.
    EXPECT_EQ(second.connection.remoteRewriteAddress, 0x0A010203u);
    EXPECT_EQ(second.connection.remoteRewritePort, 443u);
    EXPECT_EQ(second.connection.localRewriteAddress, 0u);
    EXPECT_EQ(step(controller, CONNECTION_LIST_OUTGOING_TCP, second.key).key, 0u);
    // A stale key gives the next larger one.
    EXPECT_EQ(step(controller, CONNECTION_LIST_OUTGOING_TCP, first.key + 1).key, second.key);
    // Both connections are on the outgoing TCP list, so these selectors reach the end at once.
    for (const uint32_t selector : {0u, 1u, 3u, 4u, 5u})
        EXPECT_EQ(step(controller, selector, 0).key, 0u) << selector;
}

// Names the first connection by key to change it, first without memory for the rules, then with
// it, and last with no rules.
TEST(EnumConnections, ANamedConnectionTakesTheNewDecisionAndRules) {
    LoadedGlobals loaded;
    Controller controller(loaded);
    ListedConnections listed(loaded);
    const uint32_t key = step(controller, CONNECTION_LIST_OUTGOING_TCP, 0).key;
    const std::vector<IPRangeRule> rules{{1, 2, IP_RULE_ACCEPT, 0, 0}, {3, 4, IP_RULE_ACCEPT, 1, 1}};
    // Makes the copy of the rules fail. The connection must then keep its old state, without a new
    // decision that lacks its rules.
    kshim::KPool::instance().failAllocation(1);
    step(controller, CONNECTION_LIST_OUTGOING_TCP, key, rules, DECISION_REJECT,
         STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(listed.plain.checked_decision_, 1); // unchanged
    // The same request again, now with memory. The reply still describes the next connection, not
    // the one just changed.
    const ConnectionInfo next = step(controller, CONNECTION_LIST_OUTGOING_TCP, key, rules, DECISION_REJECT);
    EXPECT_EQ(next.connection.remoteAddress, 0x7F000001u);
    EXPECT_EQ(listed.plain.decision, DECISION_REJECT);
    // The mark is cleared so that the new decision does not count as already checked.
    EXPECT_EQ(listed.plain.checked_decision_, 0);
    ASSERT_EQ(listed.plain.valid_ip_list_size_, 2u);
    // Comparing the second rule shows that the copy goes beyond the first element.
    EXPECT_EQ(static_cast<IPRangeRule*>(listed.plain.valid_ip_list_)[1], rules[1]);
    step(controller, CONNECTION_LIST_OUTGOING_TCP, key, {}, DECISION_ACCEPT); // n = 0 clears the rules
    EXPECT_EQ(listed.plain.valid_ip_list_, nullptr);
    EXPECT_EQ(listed.plain.decision, DECISION_ACCEPT);
}

} // namespace
} // namespace zoclient::test
