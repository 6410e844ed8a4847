#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform {

// In place of opening a device by its path (CreateFile) and sending it device-control requests
// (DeviceIoControl) on the handle. One object is one open handle of one device. Results are
// Windows error numbers: 0 on success, 2 when no such device is there, 5 when opening it is
// refused, 32 when an exclusive device is open elsewhere; a request the device completes with a
// failure gives the error the system makes of that status (RtlNtStatusToDosError).
class DeviceIo {
public:
    virtual ~DeviceIo() = default;

    // Opens the device for reading and writing, shared read and write, existing only.
    virtual uint32_t open(const std::string& path) = 0;
    virtual bool isOpen() const = 0;
    // Closing the one handle of an exclusive device is what the device sees as its close.
    virtual void close() = 0;

    // Hands the device an event (an eventfd, which it may signal and the caller waits on) and
    // gives the handle value that names it to this device in a request's input, as a Windows
    // handle names an event in the caller's handle table; 0 when it cannot. The caller keeps its
    // own descriptor.
    virtual uint64_t eventHandle(int eventFd) = 0;

    // One buffered request, answered before the call returns. caller32 tells the device that the
    // caller is a 32-bit process on the 64-bit system, which chooses the layout of some inputs.
    // output receives the bytes the device returned, never more than outputLength.
    virtual uint32_t control(uint32_t code, bool caller32, std::span<const uint8_t> input,
                             uint32_t outputLength, std::vector<uint8_t>& output) = 0;

    // Whether the device is a daemon standing in for the driver, which adds to some answers what
    // only it, as root, can read (what a held connection's process runs); a driver never does.
    virtual bool isDriverDaemon() const { return false; }
};

} // namespace platform
