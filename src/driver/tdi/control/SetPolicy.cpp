/*
 * Applies the controller's verdict to one held request. The record is parsed and its rules copied,
 * the request with the matching id is taken off the pending list under the lock, and its
 * continuation then runs without the lock. Taking it off the list gives this call sole charge of
 * it, which is why its fields are filled in after the lock is released.
 */
#include "driver/tdi/control/SetPolicy.h"

#include "driver/common/PolicyInfo.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/lists/ObjectList.h"
#include "driver/tdi/pending/PendingIrpObject.h"
#include "driver/tdi/tables/PoolCopies.h"

namespace zoclient {

using namespace kshim;

namespace {

// Under the lock: newest first, as requests are handed out.
ObjectHolder* take_held_request(DriverGlobals* globals, uint32_t requestId) {
    // A null holder starts the walk from the newest end. Holders of another type are skipped
    // before the cast, since their objects are not PendingIrpObjects.
    ObjectHolder* holder = nullptr;
    while (get_previous_object(globals->pending_list, &holder) != nullptr) {
        if (holder->list_type_ == LIST_OBJECT_TYPE_PIO &&
            static_cast<PendingIrpObject*>(holder->object_)->request_id == requestId) {
            remove_holder(globals->pending_list, holder);
            return holder;
        }
    }
    return nullptr;
}

} // namespace

NTSTATUS set_policy(DriverGlobals* globals, std::span<const uint8_t> record) {
    PolicyInfo answer;
    const NTSTATUS parsed = PolicyInfo::parse(record, answer);
    if (!NT_SUCCESS(parsed))
        return parsed;
    void* rules = nullptr;
    uint32_t ruleCount = 0;
    const NTSTATUS copied = copy_policy_rules(record.data(), answer.ruleCount, &rules, &ruleCount);
    if (!NT_SUCCESS(copied))
        return copied;
    acquire_global_lock(globals);
    ObjectHolder* holder =
        globals->g_got_control != 0 ? take_held_request(globals, answer.requestId) : nullptr;
    release_global_lock(globals);
    // An unknown id still succeeds, as the request may have been resumed by inactivation in the
    // meantime. The rules copied for it have no owner and are freed here.
    if (holder == nullptr) {
        free_rule_copy(&rules, &ruleCount);
        return STATUS_SUCCESS;
    }
    auto* pio = static_cast<PendingIrpObject*>(holder->object_);
    pio->decision = static_cast<uint8_t>(answer.decision);
    pio->remote_rewrite_address = answer.remoteRewriteAddress;
    pio->remote_rewrite_port = static_cast<uint16_t>(answer.remoteRewritePort);
    pio->local_rewrite_address = answer.localRewriteAddress;
    pio->local_rewrite_port = static_cast<uint16_t>(answer.localRewritePort);
    // Rules the request already had are freed before the new copy, which it then owns, takes their
    // place.
    free_rule_copy(&pio->valid_ip_list_, &pio->valid_ip_list_size_);
    pio->valid_ip_list_ = rules;
    pio->valid_ip_list_size_ = ruleCount;
    pio->continuation(globals, holder);
    return STATUS_SUCCESS;
}

} // namespace zoclient
