#pragma once

// Absorbed packets on their way back: the entry that holds one, the queue the DPC empties, the
// redirect header, and the rewrite and injection of send and receive packets.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/sync/KDpc.h"
#include "driver/kshim/wfp/FwpTypes.h"
#include "driver/wfp/core/InjectionEntry.h"

namespace kshim {
class NetBufferList;
}

namespace zoclient::wfp {

struct WfpGlobals;
struct FlowRecord;

// References the packet; nullptr when the pool has none. The headroom covers the IP header, and
// the transport header too at the inbound transport layer.
InjectionEntry* create_injection_entry(kshim::NetBufferList* packet,
                                       const kshim::FWPS_INCOMING_VALUES* values,
                                       const kshim::FWPS_INCOMING_METADATA_VALUES* metadata,
                                       FlowRecord* record, InjectionKind kind);
// Under the lock: appends the entry to the injection queue and queues the DPC. False (the entry
// is then the caller's) when the pool has no holder.
bool queue_injection(WfpGlobals* globals, InjectionEntry* entry, bool receive);

// Under the lock, before a record is freed: its entries still waiting in the queue are dropped.
void forget_queued_entries(WfpGlobals* globals, const FlowRecord* record);

void injection_dpc(kshim::KDpc* dpc, void* context, void*, void*);

void build_redirect_header(InjectionEntry* entry, const FlowRecord* record);
// Moves the IP and transport headers of the clone's data (length bytes, the 19 bytes of room
// first) to the front and writes the header between them and the payload; a TCP segment gets
// PSH. False, the data untouched, when the headers claim more than the packet holds.
bool insert_redirect_header(uint8_t* data, size_t length, const InjectionEntry* entry);

// Both consume the entry: freed at the injection's completion, or at once on failure.
kshim::NTSTATUS inject_send(WfpGlobals* globals, InjectionEntry* entry);
kshim::NTSTATUS inject_receive(WfpGlobals* globals, InjectionEntry* entry);

} // namespace zoclient::wfp
