#pragma once

// The wrappers of the two datagram receive events: a refused datagram is not accepted; any other
// reaches the client's handler, from the original sender when a tunnel delivers it.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/Irp.h"
#include "driver/kshim/io/Mdl.h"

namespace zoclient {

kshim::NTSTATUS tdi_event_receive_datagram(void* slot, kshim::LONG sourceAddressLength, void* sourceAddress,
                                           kshim::LONG optionsLength, void* options,
                                           kshim::ULONG receiveDatagramFlags, kshim::ULONG bytesIndicated,
                                           kshim::ULONG bytesAvailable, kshim::ULONG* bytesTaken, void* tsdu,
                                           kshim::Irp** ioRequestPacket);
kshim::NTSTATUS tdi_event_chained_receive_datagram(void* slot, kshim::LONG sourceAddressLength,
                                                   void* sourceAddress, kshim::LONG optionsLength,
                                                   void* options, kshim::ULONG receiveDatagramFlags,
                                                   kshim::ULONG receiveDatagramLength,
                                                   kshim::ULONG startingOffset, kshim::MDL* tsdu,
                                                   void* tsduDescriptor);

} // namespace zoclient
