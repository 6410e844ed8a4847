/*
 * Keeps a slot's handler and context steady by counting running calls: each successful slot_enter
 * needs one slot_leave, and the leave that brings the count to zero installs a registration parked
 * meanwhile. The lookups tie a slot back to the table entry whose memory contains it.
 */
#include "driver/tdi/inbound/EventHandlerSlots.h"

#include "driver/tdi/tables/ObjectTable.h"

namespace zoclient {

namespace {

// Compares addresses only and never reads the slot, so a pointer to a slot that no longer exists
// can still be tested.
bool entry_holds(const ObjectTableEntry* entry, const EventHandlerSlot* slot) {
    const auto at = reinterpret_cast<uintptr_t>(slot);
    const auto first = reinterpret_cast<uintptr_t>(&entry->event_slots[0]);
    return at >= first && at < first + sizeof(entry->event_slots);
}

} // namespace

void slot_register(EventHandlerSlot* slot, void* handler, void* context) {
    // A second registration during the same call overwrites the first, so the last one wins. A
    // null handler is parked too, which is why a flag marks the replacement.
    if (slot->in_use != 0) {
        slot->pending_handler = handler;
        slot->pending_context = context;
        slot->has_pending_replacement = true;
        return;
    }
    slot->handler = handler;
    slot->context = context;
}

bool slot_enter(EventHandlerSlot* slot, void** handler, void** context) {
    if (slot->handler == nullptr)
        return false;
    ++slot->in_use;
    *handler = slot->handler;
    *context = slot->context;
    return true;
}

void slot_leave(EventHandlerSlot* slot) {
    // A reused file object resets its slots even while a call runs; that call's return is no
    // longer counted.
    if (slot->in_use == 0)
        return;
    // With two calls running, the first return takes the count from 2 to 1 and the replacement
    // waits; the second reaches 0 and installs it.
    if (--slot->in_use != 0 || !slot->has_pending_replacement)
        return;
    slot->handler = slot->pending_handler;
    slot->context = slot->pending_context;
    slot->pending_handler = nullptr;
    slot->pending_context = nullptr;
    slot->has_pending_replacement = false;
}

ObjectTableEntry* slot_entry(DriverGlobals* globals, const EventHandlerSlot* slot) {
    // Reads the owner from the slot, so the slot's memory must still be valid here.
    ObjectTableEntry* entry = ot_find_fileobj(globals, slot->owner);
    return entry != nullptr && entry_holds(entry, slot) ? entry : nullptr;
}

bool slot_still_held(DriverGlobals* globals, const kshim::FileObject* owner, const EventHandlerSlot* slot) {
    const ObjectTableEntry* entry = ot_find_fileobj(globals, owner);
    return entry != nullptr && entry_holds(entry, slot);
}

} // namespace zoclient
