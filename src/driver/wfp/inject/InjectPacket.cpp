#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/wfp/FwpFunctions.h"
#include "driver/kshim/wfp/NetBufferList.h"
#include "driver/wfp/core/WfpConstants.h"
#include "driver/wfp/core/WfpGlobals.h"
#include "driver/wfp/inject/Injection.h"
#include "driver/wfp/inject/PacketHeaders.h"

namespace zoclient::wfp {

using namespace kshim;

namespace {

void injection_complete(void* context, NetBufferList* clone, bool) {
    FwpsFreeCloneNetBufferList(clone);
    free_injection_entry(static_cast<InjectionEntry*>(context));
}

// The engine's header sizes, before the packet is moved by them: an impossible one would put the
// data start outside the packet.
bool header_sizes_possible(const InjectionEntry* entry) {
    return entry->ip_header_size >= IPV4_MIN_HEADER_SIZE && entry->ip_header_size <= IPV4_MAX_HEADER_SIZE &&
           entry->transport_header_size <= TCP_MAX_HEADER_SIZE;
}

// A clone whose data starts `headroom` bytes before the original's; nullptr when the pool has
// none (the original is left as it was).
NetBufferList* clone_with_room(NetBufferList* original, uint32_t headroom) {
    if (!NT_SUCCESS(NdisRetreatNetBufferDataStart(original, headroom)))
        return nullptr;
    NetBufferList* clone = nullptr;
    const NTSTATUS status = FwpsAllocateCloneNetBufferList(original, &clone);
    NdisAdvanceNetBufferDataStart(original, headroom);
    return NT_SUCCESS(status) ? clone : nullptr;
}

// Writes the entry's endpoints and adjustments into the clone's headers and fills the
// checksums. False when the clone is too short for its headers or its IP header is not of the
// size the engine gave.
bool rewrite_clone(NetBufferList* clone, const InjectionEntry* entry, uint32_t offloadBits) {
    uint8_t* ip = clone->data();
    const size_t total = clone->dataLength();
    const size_t ipLength = entry->ip_header_size;
    if (total < ipLength + UDP_HEADER_SIZE || total > 0xFFFF || size_t{(ip[0] & 0x0Fu) * 4u} != ipLength)
        return false;
    const uint8_t protocol = ip[9];
    if (protocol == WFP_PROTOCOL_TCP && total < ipLength + TCP_MIN_HEADER_SIZE)
        return false;
    write_ipv4_header(ip, static_cast<uint16_t>(total), protocol, entry->new_source_address,
                      entry->new_destination_address);
    rewrite_transport_header(ip + ipLength, protocol, entry->new_source_port, entry->new_destination_port,
                             entry->sequence_adjustment, entry->ack_adjustment,
                             static_cast<uint16_t>(total - ipLength));
    fill_checksums(ip, ipLength, total, offloadBits);
    return true;
}

} // namespace

NTSTATUS inject_send(WfpGlobals* globals, InjectionEntry* entry) {
    if (!header_sizes_possible(entry)) {
        free_injection_entry(entry);
        return STATUS_INVALID_PARAMETER;
    }
    NetBufferList* clone = clone_with_room(entry->packet, entry->headroom);
    if (clone == nullptr) {
        free_injection_entry(entry);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    const bool inserted =
        !entry->has_header || insert_redirect_header(clone->data(), clone->dataLength(), entry);
    if (inserted && rewrite_clone(clone, entry, clone->checksumOffload))
        status = FwpsInjectNetworkSendAsync(globals->injection_handle, 0, 0, entry->compartment_id, clone,
                                            injection_complete, entry);
    if (!NT_SUCCESS(status)) {
        FwpsFreeCloneNetBufferList(clone);
        free_injection_entry(entry);
    }
    return status;
}

NTSTATUS inject_receive(WfpGlobals* globals, InjectionEntry* entry) {
    if (!header_sizes_possible(entry)) {
        free_injection_entry(entry);
        return STATUS_INVALID_PARAMETER;
    }
    NetBufferList* clone = clone_with_room(entry->packet, entry->headroom);
    if (clone == nullptr) {
        free_injection_entry(entry);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    if (rewrite_clone(clone, entry, 0))
        status = FwpsInjectNetworkReceiveAsync(globals->injection_handle, 0, 0, entry->compartment_id,
                                               entry->interface_index, entry->sub_interface_index, clone,
                                               injection_complete, entry);
    if (!NT_SUCCESS(status)) {
        FwpsFreeCloneNetBufferList(clone);
        free_injection_entry(entry);
    }
    return status;
}

} // namespace zoclient::wfp
