/*
 * Describes the stack location, the record through which one driver hands a request to the next. A
 * sender fills the major function and the matching Parameters member. IoCallDriver then adds the
 * device, and the completion fields wait there for the way back up.
 */
#pragma once

// One driver's part of a request. The layout is the 64-bit kernel's, so the transport interface's
// parameter blocks overlay Parameters as the drivers expect.

#include "driver/kshim/base/KernelTypes.h"

namespace kshim {

class Device;
class FileObject;
class Irp;

using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(Device* device, Irp* irp, void* context);

constexpr UCHAR IRP_MJ_CREATE = 0x00;
constexpr UCHAR IRP_MJ_CLOSE = 0x02;
constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
constexpr UCHAR IRP_MJ_PNP = 0x1B;
// The highest valid code, itself included: IoCallDriver indexes the driver's dispatch table with
// it.
constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

// Bits of Control. IoMarkIrpPending sets the first; the other three record which outcomes the
// completion routine wants.
constexpr UCHAR SL_PENDING_RETURNED = 0x01;
constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

struct IoStackLocation {
    UCHAR MajorFunction = 0;
    UCHAR MinorFunction = 0;
    UCHAR Flags = 0;
    UCHAR Control = 0;
    union {
        struct {
            void* SecurityContext;
            // The padding gives each such field its own 8-byte slot, here offset 8, so the members
            // of the union line up.
            alignas(8) ULONG Options;
            alignas(8) USHORT FileAttributes;
            USHORT ShareAccess;
            alignas(8) ULONG EaLength;
        } Create;
        struct {
            alignas(8) ULONG OutputBufferLength;
            alignas(8) ULONG InputBufferLength;
            alignas(8) ULONG IoControlCode;
            void* Type3InputBuffer;
        } DeviceIoControl;
        struct {
            void* Argument1;
            void* Argument2;
            void* Argument3;
            void* Argument4;
        } Others;
    } Parameters{};
    Device* DeviceObject = nullptr;
    ::kshim::FileObject* FileObject = nullptr;
    PIO_COMPLETION_ROUTINE CompletionRoutine = nullptr;
    void* Context = nullptr;
};

static_assert(sizeof(IoStackLocation::Parameters) == 32);
// 4 bytes of codes and flags, 4 of padding, 32 of Parameters and four 8-byte pointers.
static_assert(sizeof(IoStackLocation) == 72);

} // namespace kshim
