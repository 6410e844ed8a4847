// test-label: unit
#include "driver/common/AddressMapping.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/common/LittleEndian.h"
#include "driver/common/PolicyInfo.h"
#include "driver/kshim/pool/KPool.h"
#include "driver/tdi/control/InactivateDriver.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/lists/ObjectList.h"
#include "driver/tdi/pending/PendingIrpObject.h"
#include "support/LoadedGlobals.h"
#include "support/TestController.h"

#include <gtest/gtest.h>

#include <vector>

namespace zoclient::test {
namespace {

// What a resumed request carried from the answer.
struct Seen {
    uint32_t requestId;
    uint8_t decision;
    uint32_t remoteRewrite;
    uint16_t remoteRewritePort;
    uint32_t localRewrite;
    // A copy, because the pending object that holds the originals is released as soon as the
    // answer has been noted.
    std::vector<IPRangeRule> rules;
};

// One list shared by all tests in the process, so holdSeen empties it before each new request.
std::vector<Seen>& seen() {
    static std::vector<Seen> requests;
    return requests;
}

// The resume routine given to each held request. It runs when the request is answered or when the
// driver is inactivated, notes what the pending object carries, and only then releases the holder.
void seeAnswer(DriverGlobals* globals, ObjectHolder* holder) {
    auto* pio = static_cast<PendingIrpObject*>(holder->object_);
    const auto* rules = static_cast<const IPRangeRule*>(pio->valid_ip_list_);
    seen().push_back({pio->request_id, pio->decision, pio->remote_rewrite_address, pio->remote_rewrite_port,
                      pio->local_rewrite_address,
                      std::vector<IPRangeRule>(rules, rules + pio->valid_ip_list_size_)});
    releasePendingIrpHolder(globals, holder);
}

// Queues one request as the driver would, under the global lock, and returns the id an answer must
// name. The holder belongs to the pending list from then on, until seeAnswer releases it.
uint32_t holdSeen(LoadedGlobals& loaded) {
    seen().clear();
    loaded.lock();
    const PendingIrpRequest request{
        nullptr,    nullptr, seeAnswer,  PROTOCOL_TCP, PROTOCOL_DIRECTION_OUTGOING,
        0x0A010203, 443,     0x0A000001, 40000,        1234};
    ObjectHolder* holder = getFreePendingIrpHolder(loaded.globals.get(), request);
    add_holder(loaded.globals->pending_list, holder);
    loaded.unlock();
    return static_cast<PendingIrpObject*>(holder->object_)->request_id;
}

// Builds the bytes a controller would send: the fixed record followed by its rules, in a buffer
// sized for exactly that many. Each rewrite field gets a different value, so that a mix-up between
// them shows.
std::vector<uint8_t> answer(uint32_t requestId, std::vector<IPRangeRule> rules) {
    PolicyInfo record;
    record.requestId = requestId;
    record.decision = POLICY_DECISION_ACCEPT;
    record.remoteRewriteAddress = 0x7F000001;
    record.remoteRewritePort = 8443;
    record.localRewriteAddress = 0x0A000009;
    record.localRewritePort = 9;
    std::vector<uint8_t> bytes(PolicyInfo::lengthFor(rules.size()));
    record.write(bytes.data(), rules);
    return bytes;
}

TEST(ControlAnswer, AnAnswerResumesItsRequestWithDecisionRewritesAndRules) {
    // No rule, one and several: the rules have a variable length, and the empty case must resume
    // the request too. Each round has globals of its own.
    for (const size_t ruleCount : {0u, 1u, 3u}) {
        LoadedGlobals loaded;
        Controller controller(loaded);
        ASSERT_EQ(controller.activate(), STATUS_SUCCESS);
        const uint32_t id = holdSeen(loaded);
        std::vector<IPRangeRule> rules;
        // The first address and one further field change with i, so a lost, repeated or reordered
        // rule makes the comparison fail.
        for (uint32_t i = 0; i < ruleCount; ++i)
            rules.push_back({0x0A000000 + i, 0x0A0000FF, IP_RULE_ACCEPT, i, 1});
        EXPECT_EQ(controller.request(IOCTL_CMD_SET_POLICY, answer(id, rules), 0).status, STATUS_SUCCESS);
        ASSERT_EQ(seen().size(), 1u) << ruleCount;
        EXPECT_EQ(seen()[0].requestId, id);
        // The answer was written with POLICY_DECISION_ACCEPT, while the pending object carries the
        // driver's own DECISION_ACCEPT.
        EXPECT_EQ(seen()[0].decision, DECISION_ACCEPT);
        EXPECT_EQ(seen()[0].remoteRewrite, 0x7F000001u);
        EXPECT_EQ(seen()[0].remoteRewritePort, 8443);
        EXPECT_EQ(seen()[0].localRewrite, 0x0A000009u);
        EXPECT_EQ(seen()[0].rules, rules);
        EXPECT_EQ(loaded.globals->pending_list->count, 1u); // the cleaner alone
        inactivate_driver(loaded.globals.get());
    }
}

TEST(ControlAnswer, AnswersThatCannotBeTakenLeaveTheRequestHeld) {
    LoadedGlobals loaded;
    Controller controller(loaded);
    ASSERT_EQ(controller.activate(), STATUS_SUCCESS);
    const uint32_t id = holdSeen(loaded);
    // An id that matches nothing is no error to the caller: the request succeeds and the held one
    // stays where it is.
    EXPECT_EQ(controller.request(IOCTL_CMD_SET_POLICY, answer(id + 1, {}), 0).status, STATUS_SUCCESS);
    std::vector<uint8_t> crafted = answer(id, {{}});
    crafted.resize(104);
    // The count sits at offset 60. For any rule size that is a multiple of 4, 0x40000002 rules
    // take as many bytes, modulo 2^32, as two rules do. With 20-byte rules that is 0x500000028,
    // cut to 40. A length check done in 32 bits would accept the buffer and then read far past its
    // end.
    little_endian::put32(crafted.data() + 60, 0x40000002); // a count that wraps a 32-bit length
    EXPECT_EQ(controller.request(IOCTL_CMD_SET_POLICY, crafted, 0).status, STATUS_INFO_LENGTH_MISMATCH);
    // Makes the next pool allocation fail. The answer has the right id and a valid length, so lack
    // of memory is the one reason left to refuse it.
    kshim::KPool::instance().failAllocation(1);
    EXPECT_EQ(controller.request(IOCTL_CMD_SET_POLICY, answer(id, {{}, {}}), 0).status,
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_TRUE(seen().empty());
    // The cleaner's holder and the request, which none of the three answers took off the list.
    EXPECT_EQ(loaded.globals->pending_list->count, 2u);
    inactivate_driver(loaded.globals.get());
    // Inactivation lets the held request go on as accepted, and exactly once.
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].decision, DECISION_ACCEPT);
}

// Nothing was activated here. The answer names the right request and still must not resume it;
// inactivation releases it even though there was no controller.
TEST(ControlAnswer, WithoutAControllerAnAnswerIsIgnored) {
    LoadedGlobals loaded;
    Controller controller(loaded);
    const uint32_t id = holdSeen(loaded);
    EXPECT_EQ(controller.request(IOCTL_CMD_SET_POLICY, answer(id, {}), 0).status, STATUS_SUCCESS);
    EXPECT_TRUE(seen().empty());
    inactivate_driver(loaded.globals.get());
    EXPECT_EQ(seen().size(), 1u);
}

std::vector<uint8_t> bytesOf(const AddressMapping& mapping) {
    std::vector<uint8_t> bytes(AddressMapping::SIZE);
    mapping.write(bytes.data());
    return bytes;
}

// Walks the list with the holder as cursor: null starts at the head, and each call moves it on.
// The mappings are copied, so the result stays valid after entries are removed.
std::vector<AddressMapping> mappingsOn(ObjectList* list) {
    std::vector<AddressMapping> mappings;
    ObjectHolder* holder = nullptr;
    while (get_next_object(list, &holder) != nullptr)
        mappings.push_back(*static_cast<AddressMapping*>(holder->object_));
    return mappings;
}

TEST(ControlAnswer, IncomingUdpMappingsAreKeptOnePerKey) {
    LoadedGlobals loaded;
    DriverGlobals* g = loaded.globals.get();
    Controller controller(loaded);
    const AddressMapping first{{0x0A000001, 5000}, {0x08080808, 53}, {}};
    EXPECT_EQ(controller.request(IOCTL_CMD_ADD_INCOMING_UDP_ADDRESS, bytesOf(first), 0).status,
              STATUS_SUCCESS);
    EXPECT_TRUE(mappingsOn(g->incoming_udp_map_list).empty()); // no controller yet
    ASSERT_EQ(controller.activate(), STATUS_SUCCESS);
    // The port field holds 0x10000 + 5000 = 70536, whose low 16 bits are 5000 again. The key
    // therefore equals that of `first`, and this mapping replaces it.
    const AddressMapping replaced{{0x0A000001, 0x10000 + 5000}, {0x01010101, 53}, {}}; // same low 16 bits
    const AddressMapping other{{0x0A000002, 5000}, {0x09090909, 53}, {}};
    for (const AddressMapping& mapping : {first, other, replaced})
        EXPECT_EQ(controller.request(IOCTL_CMD_ADD_INCOMING_UDP_ADDRESS, bytesOf(mapping), 0).status,
                  STATUS_SUCCESS);
    // The replacement stands where `first` stood, ahead of `other`, although it was sent last.
    EXPECT_EQ(mappingsOn(g->incoming_udp_map_list), (std::vector<AddressMapping>{replaced, other}));
    std::vector<uint8_t> key(EndpointAddress::SIZE);
    // Removal takes the key alone, not a whole mapping.
    other.key.write(key.data());
    EXPECT_EQ(controller.request(IOCTL_CMD_REMOVE_INCOMING_UDP_ADDRESS, key, 0).status, STATUS_SUCCESS);
    // Removing a key that is no longer there succeeds as well and changes nothing.
    EXPECT_EQ(controller.request(IOCTL_CMD_REMOVE_INCOMING_UDP_ADDRESS, key, 0).status, STATUS_SUCCESS);
    EXPECT_EQ(mappingsOn(g->incoming_udp_map_list), (std::vector<AddressMapping>{replaced}));
    inactivate_driver(g);
    EXPECT_TRUE(mappingsOn(g->incoming_udp_map_list).empty());
}

TEST(ControlAnswer, LocalToOriginalMappingsAreAppendedAndRemovedByKeyAndPeer) {
    LoadedGlobals loaded;
    DriverGlobals* g = loaded.globals.get();
    Controller controller(loaded);
    ASSERT_EQ(controller.activate(), STATUS_SUCCESS);
    const AddressMapping mapping{{0x0A000001, 40000}, {0x5DB8D822, 443}, {0x0A000001, 50000}};
    const AddressMapping otherPeer{{0x0A000001, 40000}, {0x5DB8D823, 443}, {}};
    // Unlike the incoming UDP list, this one keeps duplicates: the same mapping sent twice makes
    // two entries.
    for (const AddressMapping& each : {mapping, mapping, otherPeer})
        EXPECT_EQ(controller.request(IOCTL_CMD_ADD_LOCAL_TO_ORG_ADDRESS, bytesOf(each), 0).status,
                  STATUS_SUCCESS);
    EXPECT_EQ(mappingsOn(g->local_to_org_list).size(), 3u);
    EXPECT_EQ(controller.request(IOCTL_CMD_REMOVE_LOCAL_TO_ORG_ADDRESS, bytesOf(otherPeer), 0).status,
              STATUS_SUCCESS);
    EXPECT_EQ(mappingsOn(g->local_to_org_list), (std::vector<AddressMapping>{mapping, mapping}));
    for (uint64_t k = 1; k <= 2; ++k) { // the copy, then its holder
        const uint64_t before = kshim::KPool::instance().bytesUnder(DRIVER_POOL_TAG);
        kshim::KPool::instance().failAllocation(k);
        EXPECT_EQ(controller.request(IOCTL_CMD_ADD_LOCAL_TO_ORG_ADDRESS, bytesOf(otherPeer), 0).status,
                  STATUS_INSUFFICIENT_RESOURCES);
        // When the second allocation fails, the copy made by the first must be freed again. Equal
        // byte counts before and after show that nothing stays behind.
        EXPECT_EQ(kshim::KPool::instance().bytesUnder(DRIVER_POOL_TAG), before);
    }
    inactivate_driver(g);
    EXPECT_TRUE(mappingsOn(g->local_to_org_list).empty());
}

} // namespace
} // namespace zoclient::test
