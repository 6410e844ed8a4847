#pragma once

// An I/O request with its stack of locations, one per driver below its sender. The locations
// sit after the object, as the kernel lays them out; CurrentLocation counts from 1 at the lowest,
// and StackCount + 1 means that no driver holds the request.

#include "driver/kshim/base/Irql.h"
#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/IoStackLocation.h"

#include <atomic>

namespace kshim {

struct MDL;
class KEvent;

struct IO_STATUS_BLOCK {
    NTSTATUS Status = 0;
    ULONG_PTR Information = 0;
};

using PDRIVER_CANCEL = void (*)(Device* device, Irp* irp);

constexpr ULONG IRP_BUFFERED_IO = 0x00000010;
constexpr ULONG IRP_DEALLOCATE_BUFFER = 0x00000020;
constexpr ULONG IRP_INPUT_OPERATION = 0x00000040;

class Irp {
public:
    MDL* MdlAddress = nullptr;
    ULONG Flags = 0;
    struct {
        void* SystemBuffer = nullptr;
    } AssociatedIrp;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode = KernelMode;
    bool PendingReturned = false;
    CCHAR StackCount = 0;
    CCHAR CurrentLocation = 0;
    std::atomic<bool> Cancel{false};
    KIRQL CancelIrql = 0;
    std::atomic<PDRIVER_CANCEL> CancelRoutine{nullptr};
    IO_STATUS_BLOCK* UserIosb = nullptr;
    KEvent* UserEvent = nullptr;
    void* UserBuffer = nullptr;
    struct {
        struct {
            void* DriverContext[4] = {};
            FileObject* OriginalFileObject = nullptr;
        } Overlay;
    } Tail;

    // The process that was current when the request was allocated.
    HANDLE requestorProcessId = 0;
    // Filled by the I/O manager's stand-ins from their caller: the caller is a 32-bit process on
    // the 64-bit system, which decides the layout of some control inputs.
    bool callerIs32Bit = false;
    // Set by the I/O manager's stand-ins: completion copies the buffered output back, fills the
    // caller's status block, sets its event and frees the request. Others stay their allocator's.
    bool ioManagerOwned = false;
    ULONG userBufferLength = 0;
    bool completed = false;

    // Location 1 is the lowest; valid for 1 to StackCount.
    IoStackLocation* location(int index);
};

} // namespace kshim
