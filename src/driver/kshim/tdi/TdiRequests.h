/*
 * Defines what a transport request says: the minor function names the operation, and a parameter
 * block laid over the stack location carries its arguments. The sender and the transport share no
 * type information beyond that minor function, so both must choose the same block for it. The
 * assertions pin sizes and offsets to the 64-bit layout.
 */
#pragma once

// The transport interface's request codes (minor functions of an internal device control) and
// the parameter blocks that overlay a stack location's Parameters.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/IoStackLocation.h"
#include "driver/kshim/tdi/TdiConnectionInformation.h"

#include <cstddef>

namespace kshim {

// Needed only as a pointer in the associate block.
class FileObject;

// These values go into MinorFunction and mean this only under IRP_MJ_INTERNAL_DEVICE_CONTROL.
constexpr UCHAR TDI_ASSOCIATE_ADDRESS = 0x01;
constexpr UCHAR TDI_DISASSOCIATE_ADDRESS = 0x02;
constexpr UCHAR TDI_CONNECT = 0x03;
constexpr UCHAR TDI_LISTEN = 0x04;
constexpr UCHAR TDI_ACCEPT = 0x05;
constexpr UCHAR TDI_DISCONNECT = 0x06;
constexpr UCHAR TDI_SEND = 0x07;
constexpr UCHAR TDI_RECEIVE = 0x08;
constexpr UCHAR TDI_SEND_DATAGRAM = 0x09;
constexpr UCHAR TDI_RECEIVE_DATAGRAM = 0x0A;
constexpr UCHAR TDI_SET_EVENT_HANDLER = 0x0B;
constexpr UCHAR TDI_QUERY_INFORMATION = 0x0C;
constexpr UCHAR TDI_SET_INFORMATION = 0x0D;
constexpr UCHAR TDI_ACTION = 0x0E;

// Values for QueryType in the query block, not minor functions.
constexpr LONG TDI_QUERY_ADDRESS_INFO = 3;
constexpr LONG TDI_QUERY_CONNECTION_INFO = 4;

// Connect, listen, accept and disconnect.
struct TDI_REQUEST_KERNEL {
    ULONG_PTR RequestFlags;
    // The request side is what the caller supplies, the return side what the transport fills in
    // for it.
    TDI_CONNECTION_INFORMATION* RequestConnectionInformation;
    TDI_CONNECTION_INFORMATION* ReturnConnectionInformation;
    void* RequestSpecific;
};
using TDI_REQUEST_KERNEL_CONNECT = TDI_REQUEST_KERNEL;

// The handle is the one from the opening process's table, so it can be resolved only against that
// table.
struct TDI_REQUEST_KERNEL_ASSOCIATE {
    HANDLE AddressHandle;
    FileObject* AddressObject;
};

// Carries no buffer: the data hangs on the request's MdlAddress, and only its length and flags are
// here.
struct TDI_REQUEST_KERNEL_SEND {
    ULONG SendLength;
    ULONG SendFlags;
};

struct TDI_REQUEST_KERNEL_RECEIVE {
    ULONG ReceiveLength;
    ULONG ReceiveFlags;
};

// Four bytes of padding follow SendLength to align the pointer, giving the 16 bytes asserted
// below.
struct TDI_REQUEST_KERNEL_SENDDG {
    ULONG SendLength;
    TDI_CONNECTION_INFORMATION* SendDatagramInformation;
};

struct TDI_REQUEST_KERNEL_RECEIVEDG {
    ULONG ReceiveLength;
    TDI_CONNECTION_INFORMATION* ReceiveDatagramInformation;
    TDI_CONNECTION_INFORMATION* ReturnDatagramInformation;
    // Placed after the pointers, unlike in the connected receive: 4 + 4 padding + 8 + 8 puts it at
    // offset 24.
    ULONG ReceiveFlags;
};

struct TDI_REQUEST_KERNEL_SET_EVENT {
    LONG EventType;
    void* EventHandler;
    void* EventContext;
};

struct TDI_REQUEST_KERNEL_QUERY_INFORMATION {
    LONG QueryType;
    TDI_CONNECTION_INFORMATION* RequestConnectionInformation;
};

// Reordering or resizing a field breaks the build here instead of making the two sides read
// different bytes.
static_assert(sizeof(TDI_REQUEST_KERNEL) == 32);
static_assert(sizeof(TDI_REQUEST_KERNEL_SENDDG) == 16);
static_assert(offsetof(TDI_REQUEST_KERNEL_RECEIVEDG, ReceiveFlags) == 24);
static_assert(offsetof(TDI_REQUEST_KERNEL_SET_EVENT, EventHandler) == 8);
static_assert(offsetof(TDI_REQUEST_KERNEL_QUERY_INFORMATION, RequestConnectionInformation) == 8);

// The parameter block of a stack location, as the request's kind lays it out.
template <class Block> Block* tdiParameters(IoStackLocation* location) {
    // Stops a block larger than Parameters from spilling into the fields behind it. Nothing checks
    // at run time that the block matches the minor function, and old contents are not cleared.
    static_assert(sizeof(Block) <= sizeof(location->Parameters));
    return reinterpret_cast<Block*>(&location->Parameters);
}

} // namespace kshim
