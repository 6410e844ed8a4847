/*
 * Declares the driver's own receive callbacks: two take the data as a plain buffer and two as an
 * MDL chain, each in a normal and an expedited form. The first argument is the event context given
 * at registration. tdi_set_event_handler puts the address object's slot there, because the slot is
 * where the client's real handler and context are kept.
 */
#pragma once

// The wrappers of the four receive events of a connection: a segment the connection's decision
// or rules refuse is not accepted; any other reaches the client's handler unchanged.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/Irp.h"
#include "driver/kshim/io/Mdl.h"

namespace zoclient {

// bytesIndicated counts what can be read at tsdu now and may be less than bytesAvailable, so a
// length check on tsdu must use bytesIndicated.
kshim::NTSTATUS tdi_event_receive(void* slot, kshim::CONNECTION_CONTEXT connectionContext,
                                  kshim::ULONG receiveFlags, kshim::ULONG bytesIndicated,
                                  kshim::ULONG bytesAvailable, kshim::ULONG* bytesTaken, void* tsdu,
                                  kshim::Irp** ioRequestPacket);
kshim::NTSTATUS tdi_event_receive_expedited(void* slot, kshim::CONNECTION_CONTEXT connectionContext,
                                            kshim::ULONG receiveFlags, kshim::ULONG bytesIndicated,
                                            kshim::ULONG bytesAvailable, kshim::ULONG* bytesTaken, void* tsdu,
                                            kshim::Irp** ioRequestPacket);
// The data begins startingOffset bytes into the MDL chain, not at its start, and runs for
// receiveLength bytes.
kshim::NTSTATUS tdi_event_chained_receive(void* slot, kshim::CONNECTION_CONTEXT connectionContext,
                                          kshim::ULONG receiveFlags, kshim::ULONG receiveLength,
                                          kshim::ULONG startingOffset, kshim::MDL* tsdu,
                                          void* tsduDescriptor);
kshim::NTSTATUS tdi_event_chained_receive_expedited(void* slot, kshim::CONNECTION_CONTEXT connectionContext,
                                                    kshim::ULONG receiveFlags, kshim::ULONG receiveLength,
                                                    kshim::ULONG startingOffset, kshim::MDL* tsdu,
                                                    void* tsduDescriptor);

} // namespace zoclient
