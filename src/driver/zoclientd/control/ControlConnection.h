#pragma once

// The controller's open handle of the control device, reached over its connection to the control
// socket: each message is one control request, made to the core in the controller's process
// with a handle table of its own, and answered by one message. Events come as descriptors with an
// activation; the n-th descriptor of the connection is the handle value n in the activation that
// carries it. A request that fails in the daemon itself is answered with a failure: nothing a
// controller sends ends the daemon.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/io/FileObject.h"
#include "driver/kshim/object/HandleTable.h"
#include "driver/zoclientd/control/CarriedEvents.h"
#include "driver/zoclientd/control/RecordsAwaitingImages.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zoclientd {

class ControlConnection {
public:
    static constexpr uint32_t kHeader = 13;
    static constexpr uint32_t kMaxInput = 8196;
    static constexpr uint32_t kMaxOutput = 8196;
    // A request with more descriptors than this is refused, those that came closed unread.
    static constexpr int kMaxDescriptors = 4;

    // Opens the control device as that process of that user; openStatus tells how it went. The
    // images of held connections' processes come from the digester, as that user may see them.
    ControlConnection(int socket, uint32_t processId, uid_t uid, ImageDigester& images);
    // Closes the device: the driver goes uncontrolled and lets held requests go.
    ~ControlConnection();
    ControlConnection(const ControlConnection&) = delete;
    ControlConnection& operator=(const ControlConnection&) = delete;

    // Reads and answers one request; false when the controller has gone. served runs between the
    // request and its answer.
    bool serveOne(const std::function<void()>& served = {});

    // Sets the controller's event when a request set aside for its image may now be fetched.
    void wakeForImages();
    // When a request waiting for its image is next given up; none when none waits.
    std::optional<std::chrono::steady_clock::time_point> imageDeadline() const;

    const int socket;
    const uint32_t processId;
    kshim::NTSTATUS openStatus = 0;

private:
    // The message's request, made to the core; its status and output.
    kshim::NTSTATUS serve(const std::vector<uint8_t>& message, size_t length, CarriedEvents& carried,
                          std::vector<uint8_t>& output);
    // The activation's handle value (an event's number on this connection) becomes the handle of
    // the event it carries; a number that names none becomes one that names nothing.
    static void translateActivation(std::vector<uint8_t>& input, bool caller32, const CarriedEvents& carried);
    kshim::NTSTATUS call(uint32_t code, bool caller32, std::vector<uint8_t>& input, uint32_t outputLength,
                         std::vector<uint8_t>& output);
    void answer(kshim::NTSTATUS status, const std::vector<uint8_t>& output);
    // A held request with its process's image: one read since, else the next ones the core holds,
    // those whose image is not read at once set aside; nothing when none is ready.
    kshim::NTSTATUS fetchWithImage(uint32_t code, bool caller32, std::vector<uint8_t>& input,
                                   std::vector<uint8_t>& output);

    kshim::HandleTable handles;
    kshim::FileObject* file = nullptr;
    // Descriptors received on the connection, refused ones included.
    uint64_t descriptorsPassed = 0;
    RecordsAwaitingImages awaiting;
};

} // namespace zoclientd
