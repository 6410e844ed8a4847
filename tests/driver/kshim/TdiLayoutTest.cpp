// test-label: unit
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/io/Mdl.h"
#include "driver/kshim/pool/KPool.h"
#include "driver/kshim/pool/PoolTag.h"
#include "driver/kshim/tdi/FileFullEaInformation.h"
#include "driver/kshim/tdi/TdiBuild.h"
#include "driver/kshim/tdi/TdiEvents.h"
#include "driver/kshim/tdi/TransportAddress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kshim::test {
namespace {

// The 22 expected bytes are a four-byte count of 1, a two-byte length of 14, a two-byte type of 2,
// two bytes of port, four of address and eight zeros. Padding between any of these fields would
// shift the rest and fail the comparison.
TEST(TdiLayout, IpTransportAddressBytesStandWhereTheDriverReadsThem) {
    TA_IP_ADDRESS address{};
    address.TAAddressCount = 1;
    address.Address[0].AddressLength = TDI_ADDRESS_LENGTH_IP;
    address.Address[0].AddressType = TDI_ADDRESS_TYPE_IP;
    const uint8_t port[2] = {0x01, 0xBB}; // 443, network order
    const uint8_t ip[4] = {10, 1, 2, 3};
    // Port and address are copied as bytes, so they keep network order whatever the host's own
    // byte order is.
    std::memcpy(&address.Address[0].Address[0].sin_port, port, 2);
    std::memcpy(&address.Address[0].Address[0].in_addr, ip, 4);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
    const std::vector<uint8_t> expected = {1, 0, 0, 0, 14, 0, 2, 0, 0x01, 0xBB, 10,
                                           1, 2, 3, 0, 0,  0, 0, 0, 0,    0,    0};
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + sizeof address), expected);
    // Read through the generic form, as a driver does.
    const auto* generic = reinterpret_cast<const TRANSPORT_ADDRESS*>(&address);
    EXPECT_EQ(generic->Address[0].AddressType, TDI_ADDRESS_TYPE_IP);
    const auto* ipAddress = reinterpret_cast<const TDI_ADDRESS_IP*>(generic->Address[0].Address);
    EXPECT_EQ(std::memcmp(&ipAddress->in_addr, ip, 4), 0);
}

TEST(TdiLayout, ExtendedAttributeValueFollowsTheNameAndItsZero) {
    // The structure's own size already covers the first byte of EaName, which leaves room for the
    // zero after the 17-character name. The value needs one pointer more.
    std::vector<char> record(sizeof(FILE_FULL_EA_INFORMATION) + TDI_CONNECTION_CONTEXT_LENGTH +
                             sizeof(void*));
    auto* attribute = reinterpret_cast<FILE_FULL_EA_INFORMATION*>(record.data());
    attribute->EaNameLength = TDI_CONNECTION_CONTEXT_LENGTH;
    attribute->EaValueLength = sizeof(void*);
    std::memcpy(attribute->EaName, TdiConnectionContext, sizeof TdiConnectionContext);
    void* context = &record;
    // EaNameLength leaves out the terminating zero, hence the extra 1: the value starts at 8 + 17
    // + 1 = 26. That offset is not aligned for a pointer, so it is written and read back with
    // memcpy.
    std::memcpy(attribute->EaName + attribute->EaNameLength + 1, &context, sizeof context);
    EXPECT_EQ(std::string(record.data() + 8, 17), "ConnectionContext");
    EXPECT_EQ(record[8 + 17], '\0');
    void* read = nullptr;
    std::memcpy(&read, record.data() + 8 + 18, sizeof read);
    EXPECT_EQ(read, context);
}

TEST(TdiLayout, EventTypesAreTheTransportsNumbers) {
    // The order of this array is the check itself: each constant must equal its index, from 0 for
    // TDI_EVENT_CONNECT to 10 for TDI_EVENT_ERROR_EX.
    const LONG types[] = {TDI_EVENT_CONNECT,
                          TDI_EVENT_DISCONNECT,
                          TDI_EVENT_ERROR,
                          TDI_EVENT_RECEIVE,
                          TDI_EVENT_RECEIVE_DATAGRAM,
                          TDI_EVENT_RECEIVE_EXPEDITED,
                          TDI_EVENT_SEND_POSSIBLE,
                          TDI_EVENT_CHAINED_RECEIVE,
                          TDI_EVENT_CHAINED_RECEIVE_DATAGRAM,
                          TDI_EVENT_CHAINED_RECEIVE_EXPEDITED,
                          TDI_EVENT_ERROR_EX};
    for (LONG i = 0; i < TDI_EVENT_TYPE_COUNT; ++i)
        EXPECT_EQ(types[i], i);
    EXPECT_EQ(TDI_QUERY_ADDRESS_INFO, 3);
    EXPECT_EQ(TDI_QUERY_CONNECTION_INFO, 4);
}

// Serves here only as a recognisable routine address. The test never sends the request, so this
// never runs.
NTSTATUS headerSendDone(Device*, Irp*, void*) {
    return STATUS_MORE_PROCESSING_REQUIRED;
}

TEST(TdiLayout, BuiltSendFillsTheNextLocationAndCarriesItsChain) {
    // All 19 bytes of the header are described, its terminating zero included, but only 4 of the
    // payload's 5. The chain therefore holds 19 + 4 = 23 bytes, the length given to TdiBuildSend.
    char header[19] = "0123456789abcdefgh";
    char payload[5] = "DATA";
    Irp* irp = IoAllocateIrp(2, false);
    // Of the two locations allocated, this makes the first one current, so that the build below
    // fills the second.
    IoSetNextIrpStackLocation(irp); // the sender's own location
    MDL* first = IoAllocateMdl(header, sizeof header, false, false, nullptr);
    MDL* second = IoAllocateMdl(payload, 4, false, false, nullptr);
    // Without a request to hang them on, the two descriptors must be linked by hand.
    first->Next = second;
    TdiBuildSend(irp, nullptr, nullptr, headerSendDone, &header, first, 0, 23);
    IoStackLocation* next = IoGetNextIrpStackLocation(irp);
    EXPECT_EQ(next->MajorFunction, IRP_MJ_INTERNAL_DEVICE_CONTROL);
    EXPECT_EQ(next->MinorFunction, TDI_SEND);
    // The completion routine is to be called on success, error and cancel alike, so all three
    // flags must be set.
    EXPECT_EQ(next->Control, SL_INVOKE_ON_SUCCESS | SL_INVOKE_ON_ERROR | SL_INVOKE_ON_CANCEL);
    EXPECT_EQ(tdiParameters<TDI_REQUEST_KERNEL_SEND>(next)->SendLength, 23u);
    EXPECT_EQ(irp->MdlAddress, first);
    EXPECT_EQ(mdlChainLength(irp->MdlAddress), 23u);
    const std::vector<uint8_t> gathered = gatherMdlChain(irp->MdlAddress);
    EXPECT_EQ(std::string(gathered.begin(), gathered.end()), std::string(header, 19) + "DATA");

    // Building does not advance the stack, so this second build overwrites the same location and
    // `next` still points at it.
    TdiBuildSetEventHandler(irp, nullptr, nullptr, nullptr, nullptr, TDI_EVENT_RECEIVE,
                            reinterpret_cast<void*>(&headerSendDone), payload);
    auto* event = tdiParameters<TDI_REQUEST_KERNEL_SET_EVENT>(next);
    EXPECT_EQ(next->MinorFunction, TDI_SET_EVENT_HANDLER);
    EXPECT_EQ(event->EventType, TDI_EVENT_RECEIVE);
    // The handler and its context are read through the generic argument view, which must overlay
    // the set-event parameters at the same places.
    EXPECT_EQ(next->Parameters.Others.Argument2, reinterpret_cast<void*>(&headerSendDone));
    EXPECT_EQ(next->Parameters.Others.Argument3, payload);

    IoFreeMdl(second);
    IoFreeMdl(first);
    IoFreeIrp(irp);
    // Both descriptors came from this pool tag, so a count of zero shows that each was given back.
    EXPECT_EQ(KPool::instance().bytesUnder(MDL_POOL_TAG), 0u);
}

TEST(TdiLayout, SecondaryDescriptorsJoinTheRequestsChain) {
    Irp* irp = IoAllocateIrp(1, false);
    char bytes[6] = "abcde";
    // The first descriptor is not secondary and becomes the head of the request's chain. The next
    // two are secondary and go to its tail, giving "ab", "c", "de" in that order.
    MDL* a = IoAllocateMdl(bytes, 2, false, false, irp);
    MDL* b = IoAllocateMdl(bytes + 2, 1, true, false, irp);
    MDL* c = IoAllocateMdl(bytes + 3, 2, true, false, irp);
    EXPECT_EQ(irp->MdlAddress, a);
    EXPECT_EQ(a->Next, b);
    EXPECT_EQ(b->Next, c);
    const std::vector<uint8_t> gathered = gatherMdlChain(irp->MdlAddress);
    EXPECT_EQ(std::string(gathered.begin(), gathered.end()), "abcde");
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(b, NormalPagePriority), bytes + 2);
    EXPECT_EQ(MmGetMdlByteCount(c), 2u);
    // A request without data has no chain, and its length must come out as zero.
    EXPECT_EQ(mdlChainLength(nullptr), 0u);
    IoFreeMdl(a);
    IoFreeMdl(b);
    IoFreeMdl(c);
    IoFreeIrp(irp);
}

} // namespace
} // namespace kshim::test
