#pragma once

// The controller's open handle of the control device, reached over its connection to the control
// socket: each message is one control request, made to the core in the controller's process
// with a handle table of its own, and answered by one message. Events come as descriptors with a
// request; the n-th one of the connection is the handle value n in an activation.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/FileObject.h"
#include "driver/kshim/object/HandleTable.h"

#include <cstdint>
#include <vector>

namespace zoclientd {

class ControlConnection {
public:
    static constexpr uint32_t kHeader = 13;
    static constexpr uint32_t kMaxInput = 8196;
    static constexpr uint32_t kMaxOutput = 8196;
    // More descriptors than one activation needs are closed unread.
    static constexpr int kMaxDescriptors = 4;

    // Opens the control device as that process; openStatus tells how it went.
    ControlConnection(int socket, uint32_t processId);
    // Closes the device: the driver goes uncontrolled and lets held requests go.
    ~ControlConnection();
    ControlConnection(const ControlConnection&) = delete;
    ControlConnection& operator=(const ControlConnection&) = delete;

    // Reads and answers one request; false when the controller has gone.
    bool serveOne();

    const int socket;
    const uint32_t processId;
    kshim::NTSTATUS openStatus = 0;

private:
    void adoptEvents(const std::vector<int>& descriptors);
    // The activation's handle value (an event's number on this connection) becomes its handle in
    // the table; a number that names no event becomes one that names nothing.
    void translateActivation(std::vector<uint8_t>& input, bool caller32) const;
    kshim::NTSTATUS call(uint32_t code, bool caller32, std::vector<uint8_t>& input, uint32_t outputLength,
                         std::vector<uint8_t>& output);
    void answer(kshim::NTSTATUS status, const std::vector<uint8_t>& output);

    kshim::HandleTable handles;
    kshim::FileObject* file = nullptr;
    std::vector<kshim::HANDLE> events;
};

} // namespace zoclientd
