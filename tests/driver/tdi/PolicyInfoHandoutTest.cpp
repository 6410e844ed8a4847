// test-label: unit
#include "driver/tdi/pending/PolicyInfoHandout.h"
#include "driver/common/PolicyInfo.h"
#include "driver/tdi/lists/ObjectList.h"
#include "support/LoadedGlobals.h"

#include <gtest/gtest.h>

#include <array>

namespace zoclient::test {
namespace {

using Record = std::array<uint8_t, PolicyInfo::SIZE>;

// Takes one record under the lock, from a buffer the caller filled with stale bytes.
uint8_t* handOut(LoadedGlobals& loaded, Record& out) {
    // Zero bytes found later must then have been written by the call and cannot be left over from
    // the buffer's creation.
    out.fill(0xAB);
    loaded.lock();
    uint8_t* result = get_policy_info_not_sent_to_tunnel(loaded.globals.get(), out.data());
    loaded.unlock();
    return result;
}

// Unlinks each holder under the lock and resumes it after letting the lock go, as the holder must
// be off the list before it is released.
void releaseAll(LoadedGlobals& loaded, std::initializer_list<ObjectHolder*> holders) {
    for (ObjectHolder* holder : holders) {
        loaded.lock();
        remove_holder(loaded.globals->pending_list, holder);
        loaded.unlock();
        recordContinuation(loaded.globals.get(), holder);
    }
}

TEST(PolicyInfoHandout, WritesTheHeldRequestsFieldsAndZeroesTheRest) {
    LoadedGlobals loaded;
    ObjectHolder* held = loaded.hold(0x0A010203, 443);
    Record out;
    // Success is reported by returning the caller's own buffer, and failure by null.
    ASSERT_EQ(handOut(loaded, out), out.data());
    PolicyInfo expected;
    expected.protocol = POLICY_PROTOCOL_TCP;
    expected.remoteAddress = 0x0A010203;
    expected.remotePort = 443;
    // The local address and port and the process id are not passed to hold(); they are the fixed
    // values it fills in.
    expected.localAddress = 0x0A000001;
    expected.localPort = 40000;
    expected.requestId = 1;
    expected.direction = POLICY_DIRECTION_OUTGOING;
    expected.processId = 1234;
    EXPECT_EQ(PolicyInfo::read(out.data()), expected);
    // Little-endian fields at their places: protocol first, the process id at 28.
    EXPECT_EQ((std::array<uint8_t, 4>{out[0], out[1], out[2], out[3]}), (std::array<uint8_t, 4>{6, 0, 0, 0}));
    // 1234 is 0x04D2, so the low byte D2 comes first, then 04.
    EXPECT_EQ((std::array<uint8_t, 4>{out[28], out[29], out[30], out[31]}),
              (std::array<uint8_t, 4>{0xD2, 0x04, 0, 0}));
    // The fields end at byte 31; the rest of the record must be cleared, not left at 0xAB.
    for (size_t i = 32; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0) << i;
    releaseAll(loaded, {held});
}

TEST(PolicyInfoHandout, EachRequestIsHandedOutOnceNewestFirstThenTheBufferIsZero) {
    LoadedGlobals loaded;
    ObjectHolder* older = loaded.hold(0x0A000005, 80);
    ObjectHolder* newer = loaded.hold(0x0A000006, 443);
    Record out;
    ASSERT_NE(handOut(loaded, out), nullptr);
    EXPECT_EQ(PolicyInfo::read(out.data()).requestId, 2u);
    ASSERT_NE(handOut(loaded, out), nullptr);
    EXPECT_EQ(PolicyInfo::read(out.data()).requestId, 1u);
    // Both requests are marked by now, though still in the list. The call gives null and also
    // clears the buffer, so the second record does not remain in it.
    EXPECT_EQ(handOut(loaded, out), nullptr);
    EXPECT_EQ(out, Record{});
    releaseAll(loaded, {older, newer});
}

TEST(PolicyInfoHandout, OnlyTheCleanerQueuedGivesNone) {
    LoadedGlobals loaded;
    DriverGlobals* g = loaded.globals.get();
    loaded.lock();
    // The cleaner's holder shares the list with the requests but is not one, so a list with
    // nothing else in it counts as empty.
    add_holder(g->pending_list, g->cleaner_holder);
    loaded.unlock();
    Record out;
    EXPECT_EQ(handOut(loaded, out), nullptr);
    EXPECT_EQ(out, Record{});
    loaded.lock();
    // Taken out again before the globals, which own the holder, are torn down.
    remove_holder(g->pending_list, g->cleaner_holder);
    loaded.unlock();
}

} // namespace
} // namespace zoclient::test
