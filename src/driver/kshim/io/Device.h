#pragma once

// A device object: a driver's target for requests, named or not, possibly attached above another
// device as a filter. StackSize is the number of locations a request needs to pass through it and
// every device below it.

#include "driver/kshim/base/KernelTypes.h"

#include <atomic>
#include <string>

namespace kshim {

class DriverObject;

constexpr ULONG FILE_DEVICE_UNKNOWN = 0x22;
constexpr ULONG DO_BUFFERED_IO = 0x04;
constexpr ULONG DO_DIRECT_IO = 0x10;
constexpr ULONG DO_DEVICE_INITIALIZING = 0x80;

class Device {
public:
    ::kshim::DriverObject* DriverObject = nullptr;
    Device* NextDevice = nullptr;     // the next device of the same driver
    Device* AttachedDevice = nullptr; // the device attached above this one
    CCHAR StackSize = 1;
    ULONG Flags = 0;
    ULONG DeviceType = 0;
    ULONG Characteristics = 0;
    void* DeviceExtension = nullptr;

    std::string name; // empty for an unnamed device
    bool exclusive = false;
    Device* attachedTo = nullptr; // for a filter, the device it sits on
    std::atomic<int> openCount{0};
};

} // namespace kshim
