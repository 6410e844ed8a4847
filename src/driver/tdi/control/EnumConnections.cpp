/*
 * Serves one step of the controller's walk over the four connection lists. The request names a
 * list and a key. The decision and rules it carries are stored in the entry with that key, and the
 * entry after it is described in the answer. The controller passes the returned key back to go on,
 * so no cursor is kept here between calls. Parsing and copying of the rules come before the global
 * lock; lookup, update and description share one hold of it.
 */
#include "driver/tdi/control/EnumConnections.h"

#include "driver/common/ConnectionInfo.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "driver/tdi/core/GlobalLock.h"
#include "driver/tdi/lists/ObjectList.h"
#include "driver/tdi/tables/ObjectTableEntry.h"
#include "driver/tdi/tables/PoolCopies.h"

namespace zoclient {

using namespace kshim;

namespace {

// An unknown selector gives null, which enum_connections treats as an empty list: nothing is
// updated and the answer names no connection.
ObjectList* connection_list(DriverGlobals* globals, uint32_t selector) {
    switch (selector) {
    case CONNECTION_LIST_INCOMING_TCP:
        return globals->incoming_tcp_list;
    case CONNECTION_LIST_OUTGOING_TCP:
        return globals->outgoing_tcp_list;
    case CONNECTION_LIST_INCOMING_UDP:
        return globals->incoming_udp_list;
    case CONNECTION_LIST_OUTGOING_UDP:
        return globals->outgoing_udp_list;
    default:
        return nullptr;
    }
}

bool differs(const EndpointPair& a, const EndpointPair& b) {
    return a.address != b.address || a.port != b.port;
}

// The endpoints in use, and those the application sees where they differ.
PolicyInfo describe(const ObjectTableEntry& entry) {
    PolicyInfo info;
    info.protocol = entry.ipproto;
    info.remoteAddress = entry.remote_wire.address;
    info.remotePort = entry.remote_wire.port;
    info.localAddress = entry.local_wire.address;
    info.localPort = entry.local_wire.port;
    info.direction = entry.direction_;
    info.processId = static_cast<uint32_t>(entry.process_id);
    if (differs(entry.remote_shown, entry.remote_wire)) {
        info.remoteRewriteAddress = entry.remote_shown.address;
        info.remoteRewritePort = entry.remote_shown.port;
    }
    if (differs(entry.local_shown, entry.local_wire)) {
        info.localRewriteAddress = entry.local_shown.address;
        info.localRewritePort = entry.local_shown.port;
    }
    return info;
}

} // namespace

NTSTATUS enum_connections(DriverGlobals* globals, std::span<const uint8_t> input, uint8_t* out) {
    ConnectionInfo request;
    const NTSTATUS parsed = ConnectionInfo::parse(input, request);
    if (!NT_SUCCESS(parsed))
        return parsed;
    // Copied before the lock, so that a pool without room changes nothing.
    void* rules = nullptr;
    uint32_t ruleCount = 0;
    // The rules belong to the record inside the request, hence the offset; set_policy, whose input
    // is the bare record, passes its start.
    const NTSTATUS copied = copy_policy_rules(input.data() + ConnectionInfo::RECORD_OFFSET,
                                              request.connection.ruleCount, &rules, &ruleCount);
    if (!NT_SUCCESS(copied))
        return copied;
    ConnectionInfo answer;
    answer.selector = request.selector;
    acquire_global_lock(globals);
    ObjectList* list = connection_list(globals, request.selector);
    bool found = false;
    ObjectHolder* holder = list != nullptr ? get_object(list, request.key, &found) : nullptr;
    // A key that is not found changes nothing, and the holder get_object returned, if there is
    // one, is reported without stepping on.
    if (found && request.key != 0) {
        auto* entry = static_cast<ObjectTableEntry*>(holder->object_);
        entry->decision = static_cast<uint8_t>(request.connection.decision);
        free_rule_copy(&entry->valid_ip_list_, &entry->valid_ip_list_size_);
        // The entry takes over the copy after its old one is freed. Clearing the local pointer
        // keeps the cleanup at the end from freeing rules the entry now uses.
        entry->valid_ip_list_ = rules;
        entry->valid_ip_list_size_ = ruleCount;
        rules = nullptr;
        entry->checked_decision_ = 0;
        get_next_object(list, &holder);
    }
    if (holder != nullptr) {
        // The key is the holder's sequence cut to 32 bits.
        answer.key = static_cast<uint32_t>(holder->sequence);
        answer.connection = describe(*static_cast<ObjectTableEntry*>(holder->object_));
    }
    release_global_lock(globals);
    free_rule_copy(&rules, &ruleCount);
    // Input and output share one buffer in process_ioctl_request, so the answer is written last,
    // once the request has been parsed and its rules copied.
    answer.write(out);
    return STATUS_SUCCESS;
}

} // namespace zoclient
