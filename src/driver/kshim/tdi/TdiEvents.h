/*
 * Numbers the events a transport can report and fixes the signature of the callback behind each
 * number. A client registers a handler under one of these codes with TdiBuildSetEventHandler,
 * which carries it as an untyped pointer. The transport later picks the signature from the code
 * alone, so code and handler type must agree. Every signature begins with the context registered
 * alongside the handler.
 */
#pragma once

// The transport interface's event types and the handler each one calls in the client.

#include "driver/kshim/base/KernelTypes.h"

namespace kshim {

// The signatures use these types only through pointers, so declaring them is enough and their
// headers stay out.
class Irp;
struct MDL;

// The handler returns its connection context and accept request through the last two parameters,
// where the other connection events receive the context as an input.
constexpr LONG TDI_EVENT_CONNECT = 0;
constexpr LONG TDI_EVENT_DISCONNECT = 1;
constexpr LONG TDI_EVENT_ERROR = 2;
// The data arrives as a plain pointer. bytesIndicated counts what is readable there,
// bytesAvailable what the transport holds in total; the handler reports its share in bytesTaken
// and may hand back a request for the rest.
constexpr LONG TDI_EVENT_RECEIVE = 3;
constexpr LONG TDI_EVENT_RECEIVE_DATAGRAM = 4;
// Shares the ordinary receive signature, so one function can serve both codes.
constexpr LONG TDI_EVENT_RECEIVE_EXPEDITED = 5;
constexpr LONG TDI_EVENT_SEND_POSSIBLE = 6;
// The data arrives as a descriptor chain, beginning startingOffset bytes into it, and there is no
// bytesTaken to report through.
constexpr LONG TDI_EVENT_CHAINED_RECEIVE = 7;
constexpr LONG TDI_EVENT_CHAINED_RECEIVE_DATAGRAM = 8;
constexpr LONG TDI_EVENT_CHAINED_RECEIVE_EXPEDITED = 9;
// Differs from the plain error event by an extra buffer argument, so the two handlers are not
// interchangeable.
constexpr LONG TDI_EVENT_ERROR_EX = 10;
// One more than the highest code, which makes it the size of a table indexed by event. It has to
// grow with any code added after 10.
constexpr LONG TDI_EVENT_TYPE_COUNT = 11;

using PTDI_IND_CONNECT = NTSTATUS (*)(void* tdiEventContext, LONG remoteAddressLength, void* remoteAddress,
                                      LONG userDataLength, void* userData, LONG optionsLength, void* options,
                                      CONNECTION_CONTEXT* connectionContext, Irp** acceptIrp);
using PTDI_IND_DISCONNECT = NTSTATUS (*)(void* tdiEventContext, CONNECTION_CONTEXT connectionContext,
                                         LONG disconnectDataLength, void* disconnectData,
                                         LONG disconnectInformationLength, void* disconnectInformation,
                                         ULONG disconnectFlags);
using PTDI_IND_ERROR = NTSTATUS (*)(void* tdiEventContext, NTSTATUS status);
using PTDI_IND_ERROR_EX = NTSTATUS (*)(void* tdiEventContext, NTSTATUS status, void* buffer);
// Also the type of the expedited receive.
using PTDI_IND_RECEIVE = NTSTATUS (*)(void* tdiEventContext, CONNECTION_CONTEXT connectionContext,
                                      ULONG receiveFlags, ULONG bytesIndicated, ULONG bytesAvailable,
                                      ULONG* bytesTaken, void* tsdu, Irp** ioRequestPacket);
using PTDI_IND_RECEIVE_EXPEDITED = PTDI_IND_RECEIVE;
using PTDI_IND_RECEIVE_DATAGRAM = NTSTATUS (*)(void* tdiEventContext, LONG sourceAddressLength,
                                               void* sourceAddress, LONG optionsLength, void* options,
                                               ULONG receiveDatagramFlags, ULONG bytesIndicated,
                                               ULONG bytesAvailable, ULONG* bytesTaken, void* tsdu,
                                               Irp** ioRequestPacket);
using PTDI_IND_SEND_POSSIBLE = NTSTATUS (*)(void* tdiEventContext, void* connectionContext,
                                            ULONG bytesAvailable);
// Also the type of the chained expedited receive.
using PTDI_IND_CHAINED_RECEIVE = NTSTATUS (*)(void* tdiEventContext, CONNECTION_CONTEXT connectionContext,
                                              ULONG receiveFlags, ULONG receiveLength, ULONG startingOffset,
                                              MDL* tsdu, void* tsduDescriptor);
using PTDI_IND_CHAINED_RECEIVE_EXPEDITED = PTDI_IND_CHAINED_RECEIVE;
using PTDI_IND_CHAINED_RECEIVE_DATAGRAM = NTSTATUS (*)(void* tdiEventContext, LONG sourceAddressLength,
                                                       void* sourceAddress, LONG optionsLength, void* options,
                                                       ULONG receiveDatagramFlags,
                                                       ULONG receiveDatagramLength, ULONG startingOffset,
                                                       MDL* tsdu, void* tsduDescriptor);

} // namespace kshim
