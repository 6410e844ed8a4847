/*
 * Keeps address mappings as incoming flow records in the TCP or UDP list, accepted from the moment
 * they are written. Adding reuses a record that already names the same original peer and
 * application, or allocates a new one, and then fills in its endpoints. Removing marks the first
 * matching record as rejected and leaves it in the list. Search and change share one hold of the
 * WFP lock, so no other lock holder meets a half-filled record.
 */
#include "driver/wfp/control/AddressMappings.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/wfp/core/FlowRecord.h"
#include "driver/wfp/core/WfpConstants.h"
#include "driver/wfp/core/WfpGlobals.h"

namespace zoclient::wfp {

using namespace kshim;

namespace {

FlowEndpoint endpoint_of(const EndpointAddress& entry) {
    return {entry.address, static_cast<uint16_t>(entry.port)};
}

// The key names the tunnel's own socket as replies show it; its address 0 matches any address.
bool keyed_by(const FlowRecord* record, const FlowEndpoint& key) {
    if (record->rewritten_source == key || record->restored_source == key)
        return true;
    // With key address 0, fill_mapping stores the application's address and the key's port in
    // reply_local, so only the port can be compared. With any other key, reply_local is the key
    // itself.
    return record->reply_local.port == key.port &&
           (key.address == 0 || record->reply_local.address == key.address);
}

bool names_mapping(const FlowRecord* record, const FlowEndpoint& source, const FlowEndpoint& destination) {
    // A record filled from a mapping with a nonzero key address matches through the restored pair,
    // which fill_mapping sets to the original peer and the application.
    return (record->rewritten_source == source && record->rewritten_destination == destination) ||
           (record->restored_source == source && record->restored_destination == destination);
}

// Under the lock.
FlowRecord* find_mapping_record(FlowList* list, const FlowEndpoint& source, const FlowEndpoint& destination) {
    for (Holder* holder = list->first; holder != nullptr; holder = holder->next) {
        auto* record = static_cast<FlowRecord*>(holder->object);
        // The kind is tested first, so the object is read as a flow record only when it is one.
        if (holder->kind == HOLDER_FLOW && names_mapping(record, source, destination))
            return record;
    }
    return nullptr;
}

void fill_mapping(FlowRecord* record, const AddressMapping& mapping, uint8_t protocol) {
    const FlowEndpoint key = endpoint_of(mapping.key);
    const FlowEndpoint original = endpoint_of(mapping.originalPeer);
    const FlowEndpoint application = endpoint_of(mapping.application);
    record->direction = WFP_DIRECTION_INCOMING;
    record->protocol = protocol;
    record->decision = WFP_DECISION_ACCEPT;
    record->local = application;
    record->restored_source = original;
    // Example for TCP with key K:7000, original peer P:4000 and application A:6000: packets are
    // rewritten to K:6000 -> K:7000, replies run between the same two endpoints, and the restored
    // pair is P:4000 -> A:6000. For UDP the rewritten destination is not set.
    if (key.address != 0) {
        record->remote = original;
        record->rewritten_source = {key.address, application.port};
        if (protocol == WFP_PROTOCOL_TCP)
            record->rewritten_destination = key;
        record->reply_local = key;
        record->reply_remote = {key.address, application.port};
        record->restored_destination = application;
    } else {
        // Without a key address there is nothing to rewrite to. Both rewritten endpoints are
        // cleared explicitly because the record may be a reused one, and has_rewrite then answers
        // false.
        record->remote = {application.address, key.port};
        record->rewritten_source = {};
        record->rewritten_destination = {};
        record->reply_local = {application.address, key.port};
        record->reply_remote = application;
        record->restored_destination = {};
    }
}

} // namespace

NTSTATUS wfp_add_address_mapping(WfpGlobals* globals, const AddressMapping& mapping, uint8_t protocol) {
    const FlowEndpoint original = endpoint_of(mapping.originalPeer);
    const FlowEndpoint application = endpoint_of(mapping.application);
    acquire_wfp_lock(globals);
    FlowList* list = flow_list_of(globals, protocol);
    FlowRecord* record = find_mapping_record(list, original, application);
    if (record == nullptr) {
        record = allocate_flow_record();
        // Either the record or its holder may fail to allocate. In the second case the record is
        // in no list, so it can be freed after the lock is released.
        if (record == nullptr || append_object(list, record, HOLDER_FLOW) == nullptr) {
            release_wfp_lock(globals);
            if (record != nullptr)
                free_flow_record(record);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        // append_object has just given the new holder this number, and the lock is still held, so
        // the two agree.
        record->key = list->last_sequence;
    }
    fill_mapping(record, mapping, protocol);
    release_wfp_lock(globals);
    return STATUS_SUCCESS;
}

void wfp_remove_address_mapping(WfpGlobals* globals, std::span<const uint8_t> input, uint8_t protocol) {
    // The size alone tells the two input forms apart. Nothing is measured here, so the caller must
    // have checked the length, as wfp_evt_io_device_control does.
    const bool whole = input.size() == AddressMapping::SIZE;
    const AddressMapping mapping = whole ? AddressMapping::read(input.data())
                                         : AddressMapping{EndpointAddress::read(input.data()), {}, {}};
    const FlowEndpoint key = endpoint_of(mapping.key);
    // UDP records are found by key even when the whole mapping is given; TCP records are found by
    // peer and application unless only the key was sent.
    const bool byKey = protocol == WFP_PROTOCOL_UDP || !whole;
    acquire_wfp_lock(globals);
    FlowList* list = flow_list_of(globals, protocol);
    for (Holder* holder = list->first; holder != nullptr; holder = holder->next) {
        auto* record = static_cast<FlowRecord*>(holder->object);
        const bool named = byKey ? keyed_by(record, key)
                                 : names_mapping(record, endpoint_of(mapping.originalPeer),
                                                 endpoint_of(mapping.application));
        if (named) {
            // Only the first match is rejected. When nothing matches, the call ends without any
            // report.
            record->decision = WFP_DECISION_REJECT;
            break;
        }
    }
    release_wfp_lock(globals);
}

} // namespace zoclient::wfp
