// test-label: unit race
#include "../support/InboundDriver.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/tdi/TdiEvents.h"
#include "driver/tdi/tables/ObjectTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace zoclient::test {
namespace {

using namespace kshim;

// A datagram handler whose first call waits until the test lets it return.
struct BlockingReceiver {
    std::atomic<int> calls{0};
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
};

NTSTATUS blockingDatagram(void* context, LONG, void*, LONG, void*, ULONG, ULONG indicated, ULONG,
                          ULONG* taken, void*, Irp**) {
    auto* receiver = static_cast<BlockingReceiver*>(context);
    *taken = indicated;
    if (receiver->calls.fetch_add(1) == 0) {
        receiver->entered.set_value();
        receiver->released.wait();
    }
    return STATUS_SUCCESS;
}

// A handler replaced while one of its calls runs stays the slot's handler, for that call and for
// others arriving meanwhile, until the last of them returns; then the replacement takes over.
TEST(HandlerReplacementRace, ReplacementWaitsForTheRunningCall) {
    InboundDriver driver;
    FileObject* address = driver.addressObject(PROTOCOL_UDP, {0x0A000001, 53});
    BlockingReceiver first;
    BlockingReceiver second;
    second.calls = 1; // never blocks
    void* handler = reinterpret_cast<void*>(blockingDatagram);
    driver.setEventHandler(address, TDI_EVENT_RECEIVE_DATAGRAM, handler, &first);
    const std::vector<uint8_t> sender = ipAddressBytes(0x0A000006, 53);
    std::thread running([&] {
        EXPECT_EQ(driver.inboundDatagram(address, TDI_EVENT_RECEIVE_DATAGRAM, sender), STATUS_SUCCESS);
    });
    first.entered.get_future().wait();
    Irp* replacement = driver.setEventHandler(address, TDI_EVENT_RECEIVE_DATAGRAM, handler, &second);
    EXPECT_TRUE(replacement->completed);
    EXPECT_EQ(replacement->IoStatus.Status, STATUS_SUCCESS);
    EventHandlerSlot* slot = &driver.entry(address)->event_slots[TDI_EVENT_RECEIVE_DATAGRAM];
    driver.loaded.lock();
    EXPECT_EQ(slot->context, &first);
    EXPECT_EQ(slot->pending_context, &second);
    EXPECT_TRUE(slot->has_pending_replacement);
    EXPECT_EQ(slot->in_use, 1u);
    driver.loaded.unlock();
    std::thread meanwhile([&] {
        EXPECT_EQ(driver.inboundDatagram(address, TDI_EVENT_RECEIVE_DATAGRAM, sender), STATUS_SUCCESS);
    });
    meanwhile.join();
    EXPECT_EQ(first.calls, 2);
    EXPECT_EQ(second.calls, 1);
    first.release.set_value();
    running.join();
    driver.loaded.lock();
    EXPECT_EQ(slot->context, &second);
    EXPECT_FALSE(slot->has_pending_replacement);
    EXPECT_EQ(slot->in_use, 0u);
    driver.loaded.unlock();
    EXPECT_EQ(driver.inboundDatagram(address, TDI_EVENT_RECEIVE_DATAGRAM, sender), STATUS_SUCCESS);
    EXPECT_EQ(first.calls, 2);
    EXPECT_EQ(second.calls, 2);
}

// The address object is cleaned up while a call through its slot runs: the call's return touches
// neither the freed entry nor its slot.
TEST(HandlerReplacementRace, CleanupDuringACallLeavesTheFreedSlotAlone) {
    InboundDriver driver;
    FileObject* address = driver.addressObject(PROTOCOL_UDP, {0x0A000001, 53});
    BlockingReceiver receiver;
    driver.setEventHandler(address, TDI_EVENT_RECEIVE_DATAGRAM, reinterpret_cast<void*>(blockingDatagram),
                           &receiver);
    std::thread running([&] {
        EXPECT_EQ(driver.inboundDatagram(address, TDI_EVENT_RECEIVE_DATAGRAM, ipAddressBytes(0x0A000006, 53)),
                  STATUS_SUCCESS);
    });
    receiver.entered.get_future().wait();
    driver.loaded.lock();
    unlink_entry_from_lists(driver.loaded.globals.get(), driver.entry(address));
    EXPECT_EQ(ot_remove_fileobj(driver.loaded.globals.get(), address), STATUS_SUCCESS);
    driver.loaded.unlock();
    receiver.release.set_value();
    running.join();
    EXPECT_EQ(receiver.calls, 1);
}

NTSTATUS countingDatagram(void* context, LONG, void*, LONG, void*, ULONG, ULONG indicated, ULONG,
                          ULONG* taken, void*, Irp**) {
    ++*static_cast<std::atomic<int>*>(context);
    *taken = indicated;
    return STATUS_SUCCESS;
}

// Datagrams from four threads while the registration changes back and forth: every datagram
// reaches one of the registered handlers, and once the traffic stops the last registration holds
// with no call counted as running.
TEST(HandlerReplacementRace, ConcurrentTrafficAndReplacementsSettleOnTheLastRegistration) {
    InboundDriver driver;
    FileObject* address = driver.addressObject(PROTOCOL_UDP, {0x0A000001, 53});
    std::atomic<int> counts[2] = {0, 0};
    void* handler = reinterpret_cast<void*>(countingDatagram);
    driver.setEventHandler(address, TDI_EVENT_RECEIVE_DATAGRAM, handler, &counts[0]);
    constexpr int senders = 4;
    constexpr int perSender = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < senders; ++t)
        threads.emplace_back([&, t] {
            const std::vector<uint8_t> sender = ipAddressBytes(0x0A000010 + t, 53);
            for (int i = 0; i < perSender; ++i)
                EXPECT_EQ(driver.inboundDatagram(address, TDI_EVENT_RECEIVE_DATAGRAM, sender),
                          STATUS_SUCCESS);
        });
    for (int i = 1; i <= 200; ++i)
        driver.setEventHandler(address, TDI_EVENT_RECEIVE_DATAGRAM, handler, &counts[i % 2]);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counts[0] + counts[1], senders * perSender);
    driver.loaded.lock();
    const EventHandlerSlot& slot = driver.entry(address)->event_slots[TDI_EVENT_RECEIVE_DATAGRAM];
    EXPECT_EQ(slot.in_use, 0u);
    EXPECT_FALSE(slot.has_pending_replacement);
    EXPECT_EQ(slot.context, &counts[0]);
    driver.loaded.unlock();
}

} // namespace
} // namespace zoclient::test
