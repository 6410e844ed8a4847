// test-label: unit
#include "driver/tdi/tables/ObjectTable.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/pool/KPool.h"
#include "driver/kshim/tdi/TdiRequests.h"
#include "driver/tdi/lists/ObjectList.h"
#include "driver/tdi/tables/AddressPairTable.h"
#include "driver/tdi/tables/ObjectTableFree.h"
#include "support/LoadedGlobals.h"

#include "../kshim/support/ScriptedDevice.h"

#include <gtest/gtest.h>

#include <vector>

namespace zoclient::test {
namespace {

using namespace kshim;

// Exercises the table that maps file objects to entries, and the pair table that finds an endpoint
// from an address and a context. An entry can hold a reference, list places, rules and wrapped
// event handlers, and the tests check that these are given up when the file object is reused or
// the driver unloads. Table calls are made under the global lock. Several file objects are bare
// addresses, since the tables use them as keys.
TEST(ObjectTable, AddFindAndRemoveAnswerWithTheirStatuses) {
    LoadedGlobals loaded;
    DriverGlobals* g = loaded.globals.get();
    auto* file = new FileObject(nullptr);
    loaded.lock();
    // A null file object is refused with a status of its own, and below a null removal is told
    // apart from removing one that is not in the table.
    EXPECT_EQ(ot_add_fileobj(g, nullptr, nullptr, FILEOBJ_LOCALADDR, PROTOCOL_TCP, nullptr, 1),
              static_cast<NTSTATUS>(0xC00000F0));
    EXPECT_EQ(ot_add_fileobj(g, nullptr, file, FILEOBJ_ENDPOINT, PROTOCOL_UDP, file, 77), STATUS_SUCCESS);
    ObjectTableEntry* entry = ot_find_fileobj(g, file);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->ipproto, PROTOCOL_UDP);
    EXPECT_EQ(entry->process_id, 77u);
    EXPECT_EQ(entry->connection_context, file);
    // Each slot carries its file object from the start, before a handler is set.
    for (const EventHandlerSlot& slot : entry->event_slots)
        EXPECT_EQ(slot.owner, file);
    EXPECT_EQ(ot_remove_fileobj(g, nullptr), static_cast<NTSTATUS>(0xC00000EF));
    EXPECT_EQ(ot_remove_fileobj(g, file), STATUS_SUCCESS);
    EXPECT_EQ(ot_remove_fileobj(g, file), static_cast<NTSTATUS>(0xC0000034));
    EXPECT_EQ(ot_find_fileobj(g, file), nullptr);
    loaded.unlock();
    ObDereferenceObject(file);
}

TEST(ObjectTable, EntriesOfOneBucketAreKeptApart) {
    LoadedGlobals loaded;
    DriverGlobals* g = loaded.globals.get();
    // Two keys 4001 * 32 bytes apart share a bucket.
    std::vector<char> memory(4001 * 32 + 64);
    // No FileObject is built in the buffer; only the two addresses count, 128032 bytes apart.
    auto* first = reinterpret_cast<FileObject*>(memory.data());
    auto* second = reinterpret_cast<FileObject*>(memory.data() + 4001 * 32);
    // Without a shared bucket the rest would pass and show nothing about collisions.
    ASSERT_EQ(file_object_bucket(first), file_object_bucket(second));
    loaded.lock();
    ot_add_fileobj(g, nullptr, first, FILEOBJ_LOCALADDR, PROTOCOL_TCP, nullptr, 1);
    ot_add_fileobj(g, nullptr, second, FILEOBJ_LOCALADDR, PROTOCOL_TCP, nullptr, 2);
    EXPECT_EQ(ot_find_fileobj(g, first)->process_id, 1u);
    EXPECT_EQ(ot_find_fileobj(g, second)->process_id, 2u);
    // Taking one out must leave the other reachable in the same bucket.
    ot_remove_fileobj(g, second);
    EXPECT_EQ(ot_find_fileobj(g, first)->process_id, 1u);
    ot_remove_fileobj(g, first);
    loaded.unlock();
}

TEST(ObjectTable, ReusedFileObjectReleasesWhatItsOldEntryHeld) {
    LoadedGlobals loaded;
    DriverGlobals* g = loaded.globals.get();
    auto* addressObject = new FileObject(nullptr);
    auto* endpoint = new FileObject(nullptr);
    // Measured once both file objects exist, so that it can be compared again after the entry is
    // removed.
    const uint64_t before = KPool::instance().bytesUnder(DRIVER_POOL_TAG);
    loaded.lock();
    ot_add_fileobj(g, nullptr, endpoint, FILEOBJ_ENDPOINT, PROTOCOL_TCP, endpoint, 5);
    ObjectTableEntry* entry = ot_find_fileobj(g, endpoint);
    // The reference belongs to the entry from here on. Together with the one from new this makes
    // 2, and reusing the entry must bring it back to 1.
    ObReferenceObject(addressObject);
    entry->address_object = addressObject;
    pt_add(g, addressObject, endpoint, endpoint);
    add_object(g->outgoing_tcp_list, entry, LIST_OBJECT_TYPE_OT_ENTRY);
    add_object(g->incoming_tcp_list, entry, LIST_OBJECT_TYPE_OT_ENTRY);
    // The flags record which lists the entry stands in and have to match the two adds above, as
    // the reuse is expected to clear both.
    entry->exists_in_list_ = OTE_ADDED_TO_OUTGOING_TCP_LIST | OTE_ADDED_TO_INCOMING_TCP_LIST;
    const uint8_t rules[40] = {};
    // Two rules of 20 bytes each fill the 40 bytes.
    set_entry_rules(entry, rules, 2, 20);
    entry->decision = DECISION_REJECT;
    EXPECT_EQ(addressObject->referenceCount(), 2);

    // The same address is added again with no removal before it, as when a closed file object's
    // memory is used for a new one. The entry is kept and refilled, so whatever the old one held
    // must go first.
    ASSERT_EQ(ot_add_fileobj(g, nullptr, endpoint, FILEOBJ_LOCALADDR, PROTOCOL_UDP, nullptr, 6),
              STATUS_SUCCESS);
    EXPECT_EQ(ot_find_fileobj(g, endpoint), entry);
    EXPECT_EQ(addressObject->referenceCount(), 1);
    EXPECT_EQ(entry->address_object, nullptr);
    EXPECT_EQ(entry->exists_in_list_, 0);
    EXPECT_EQ(g->outgoing_tcp_list->count, 0u);
    EXPECT_EQ(g->incoming_tcp_list->count, 0u);
    EXPECT_EQ(pt_find_endpoint(g, addressObject, endpoint), nullptr);
    EXPECT_EQ(entry->valid_ip_list_, nullptr);
    EXPECT_EQ(entry->decision, DECISION_NONE);
    EXPECT_EQ(entry->ipproto, PROTOCOL_UDP);
    ot_remove_fileobj(g, endpoint);
    loaded.unlock();
    // Back at the starting figure: the entry, its rules, the pair and the two list holders are all
    // freed.
    EXPECT_EQ(KPool::instance().bytesUnder(DRIVER_POOL_TAG), before);
    ObDereferenceObject(addressObject);
    ObDereferenceObject(endpoint);
}

TEST(AddressPairTable, FindsTheEndpointOfAnAddressAndContext) {
    LoadedGlobals loaded;
    DriverGlobals* g = loaded.globals.get();
    // Made-up addresses, used as keys and as the stored value only.
    FileObject* address = reinterpret_cast<FileObject*>(0x1000);
    FileObject* endpointA = reinterpret_cast<FileObject*>(0x2000);
    FileObject* endpointB = reinterpret_cast<FileObject*>(0x3000);
    void* context = reinterpret_cast<void*>(0x40);
    loaded.lock();
    EXPECT_EQ(pt_add(g, address, context, endpointA), STATUS_SUCCESS);
    EXPECT_EQ(pt_find_endpoint(g, address, context), endpointA);
    // The context is part of the key, so the address alone does not match.
    EXPECT_EQ(pt_find_endpoint(g, address, nullptr), nullptr);
    EXPECT_EQ(pt_add(g, address, context, endpointB), STATUS_SUCCESS); // replaces
    EXPECT_EQ(pt_find_endpoint(g, address, context), endpointB);
    EXPECT_EQ(pt_remove(g, address, context), STATUS_SUCCESS);
    EXPECT_EQ(pt_remove(g, address, context), static_cast<NTSTATUS>(0xC0000034));
    // The pair was removed just above, so this add needs a new entry and meets the failure.
    KPool::instance().failAllocation(1);
    EXPECT_EQ(pt_add(g, address, context, endpointA), STATUS_INSUFFICIENT_RESOURCES);
    pt_add(g, address, context, endpointA); // left for unload to free
    loaded.unlock();
}

// What one set-event request told the transport: for which file object, which event, and the
// handler and context to put back.
struct RestoredHandler {
    FileObject* file;
    LONG type;
    void* handler;
    void* context;
};

TEST(ObjectTable, UnloadGivesEveryWrappedHandlerBackToTheTransport) {
    std::vector<RestoredHandler> restored;
    kshim::test::ScriptedDevice transport{[&](Device*, Irp* irp) {
        IoStackLocation* location = IoGetCurrentIrpStackLocation(irp);
        auto* event = tdiParameters<TDI_REQUEST_KERNEL_SET_EVENT>(location);
        EXPECT_EQ(location->MinorFunction, TDI_SET_EVENT_HANDLER);
        restored.push_back(
            {location->FileObject, event->EventType, event->EventHandler, event->EventContext});
        return kshim::test::completeRequest(irp, STATUS_SUCCESS);
    }};
    kshim::test::ScriptedDevice filter{
        [](Device*, Irp* irp) { return kshim::test::completeRequest(irp, STATUS_SUCCESS); }};
    {
        // The inner scope ends with the unload, while the two devices and the restored list are
        // still alive to receive the requests.
        LoadedGlobals loaded;
        DriverGlobals* g = loaded.globals.get();
        g->filter_devices[FILTER_UDP] = filter.device;
        g->lower_devices[FILTER_UDP] = transport.device;
        // Sets a request aside while allocation can still succeed; the unload uses it to give the
        // handlers back.
        ASSERT_EQ(ot_reserve_restore_irp(g, transport.device), STATUS_SUCCESS);
        FileObject* address = reinterpret_cast<FileObject*>(0x5000);
        FileObject* endpoint = reinterpret_cast<FileObject*>(0x6000);
        int handlerA, handlerB, contextA, contextB;
        loaded.lock();
        ot_add_fileobj(g, filter.device, address, FILEOBJ_LOCALADDR, PROTOCOL_UDP, nullptr, 1);
        // Has no handler set, so it must add nothing to the two requests expected.
        ot_add_fileobj(g, filter.device, endpoint, FILEOBJ_ENDPOINT, PROTOCOL_UDP, nullptr, 1);
        ObjectTableEntry* entry = ot_find_fileobj(g, address);
        // Addresses of locals serve as handlers and contexts; they are compared or passed along,
        // not called.
        entry->event_slots[TDI_EVENT_RECEIVE_DATAGRAM].handler = &handlerA;
        entry->event_slots[TDI_EVENT_RECEIVE_DATAGRAM].context = &contextA;
        entry->event_slots[TDI_EVENT_ERROR].handler = &handlerB;
        entry->event_slots[TDI_EVENT_ERROR].context = &contextB;
        loaded.unlock();
        // Giving the handlers back needs no allocation: the transport would call a freed table.
        KPool::instance().failAllocation(1);
    }
    // The unload is expected not to allocate, so the failure may still be armed and would hit
    // later code.
    KPool::instance().failAllocation(0);
    ASSERT_EQ(restored.size(), 2u);
    // The error handler was set last but comes back first: the slots are gone through by event
    // type, not in the order they were filled.
    EXPECT_EQ(restored[0].type, TDI_EVENT_ERROR);
    EXPECT_EQ(restored[1].type, TDI_EVENT_RECEIVE_DATAGRAM);
    EXPECT_EQ(restored[1].file, reinterpret_cast<FileObject*>(0x5000));
    // The request set aside for restoring is freed by the unload too.
    EXPECT_EQ(KPool::instance().bytesUnder(IRP_POOL_TAG), 0u);
}

} // namespace
} // namespace zoclient::test
