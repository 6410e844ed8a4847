/*
 * Takes request messages from a controller's socket, makes each a device control request to the
 * core and sends back its status and output. serveOne() receives the message and its descriptors,
 * serve() checks the header, and call() runs the request; fetchWithImage() stands before call()
 * for requests that want a process image. Calls to the core run inside a process scope and a
 * handle table scope, so they act as the controller with this connection's handles. A refused
 * request still gets its answer and leaves the connection open.
 */
#include "driver/zoclientd/control/ControlConnection.h"

#include "driver/common/DriverIoctlProtocol.h"
#include "driver/common/LittleEndian.h"
#include "driver/common/PolicyInfo.h"
#include "driver/kshim/base/CurrentProcess.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/DeviceFunctions.h"
#include "driver/kshim/io/IoManagerFunctions.h"
#include "driver/kshim/io/IrpFunctions.h"
#include "driver/kshim/object/HandleTableScope.h"
#include "driver/kshim/object/ObjectFunctions.h"
#include "driver/kshim/sync/KEvent.h"
#include "driver/zoclientd/control/CoreControlState.h"
#include "driver/zoclientd/control/ProcessImageOfRecord.h"

#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

namespace zoclientd {

using namespace kshim;

namespace {

// Requests fetched from the core for one of the controller's, so that a line of requests waiting for
// images does not hold the thread.
constexpr int kFetchesPerRequest = 16;

} // namespace

ControlConnection::ControlConnection(int socket, uint32_t processId, uid_t uid, ImageDigester& images)
    : socket(socket), processId(processId), awaiting(images, uid) {
    ProcessScope process(processId);
    HandleTableScope table(handles);
    openStatus = openFile(ZOCLIENT_LINK_NAME, nullptr, 0, &file);
    // A null file marks a failed open: serve() then refuses every request, and the destructor has
    // no device to close.
    if (!NT_SUCCESS(openStatus))
        file = nullptr;
}

ControlConnection::~ControlConnection() {
    if (file != nullptr) {
        // The close runs in the same process and handle table as the open. It stands in the
        // destructor's body because the table, a member, is destroyed after it.
        ProcessScope process(processId);
        HandleTableScope table(handles);
        closeFile(file);
    }
    ::close(socket);
}

void ControlConnection::translateActivation(std::vector<uint8_t>& input, bool caller32,
                                            const CarriedEvents& carried) {
    // A handle takes 4 bytes from a 32-bit caller and 8 otherwise, at the start of the input. If
    // the connection's third descriptor came with this activation, the number 3 is overwritten in
    // place by that event's table handle; an unknown number becomes 0.
    const size_t width = caller32 ? 4 : 8;
    if (input.size() < width)
        return;
    const uint64_t number =
        caller32 ? little_endian::get32(input.data()) : little_endian::get64(input.data());
    const HANDLE handle = carried.handleOf(number);
    if (caller32)
        little_endian::put32(input.data(), static_cast<uint32_t>(handle));
    else
        little_endian::put64(input.data(), handle);
}

NTSTATUS ControlConnection::call(uint32_t code, bool caller32, std::vector<uint8_t>& input,
                                 uint32_t outputLength, std::vector<uint8_t>& output) {
    ProcessScope process(processId);
    HandleTableScope table(handles);
    Device* top = IoGetRelatedDeviceObject(file);
    // The request is given this buffer's address, so the vector gets its full size now and is not
    // resized until the wait is over.
    output.assign(outputLength, 0);
    auto* done = new KEvent();
    IO_STATUS_BLOCK ioStatus;
    Irp* irp = IoBuildDeviceIoControlRequest(code, top, input.data(), static_cast<ULONG>(input.size()),
                                             output.data(), outputLength, false, done, &ioStatus);
    if (irp == nullptr) {
        ObDereferenceObject(done);
        output.clear();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    irp->callerIs32Bit = caller32;
    irp->RequestorMode = UserMode;
    irp->Tail.Overlay.OriginalFileObject = file;
    // The builder is not told the file, so both the request and the stack location the top device
    // will read get it here, before the driver is called.
    IoGetNextIrpStackLocation(irp)->FileObject = file;
    const NTSTATUS status = callDriverAndWait(top, irp, done, &ioStatus);
    ObDereferenceObject(done);
    // The reported size is capped by what the controller asked for: 40 bytes written of 100 asked
    // give 40, a report of 120 gives 100, and a failed request gives none.
    output.resize(NT_SUCCESS(status) ? std::min<size_t>(ioStatus.Information, outputLength) : 0);
    return status;
}

void ControlConnection::answer(NTSTATUS status, const std::vector<uint8_t>& output) {
    // The answer is the status at 0, the output's length at 4 and the output from 8, so 40 bytes
    // of output make a message of 48.
    std::vector<uint8_t> message(8 + output.size());
    little_endian::put32(message.data(), static_cast<uint32_t>(status));
    little_endian::put32(message.data() + 4, static_cast<uint32_t>(output.size()));
    std::copy(output.begin(), output.end(), message.begin() + 8);
    ssize_t sent;
    do
        sent = send(socket, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    while (sent < 0 && errno == EINTR);
}

bool ControlConnection::serveOne(const std::function<void()>& served) {
    // One byte beyond the largest valid message, 13 + 8196 + 1 = 8210, so that one too long by a
    // single byte arrives whole and fails the length check in serve(), while longer ones are
    // flagged as truncated.
    std::vector<uint8_t> message(kHeader + kMaxInput + 1);
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
    iovec part{message.data(), message.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got;
    do
        got = recvmsg(socket, &header, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    // A wake-up with nothing to read keeps the connection; any other error ends it.
    if (got < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK;
    if (got == 0)
        return false;
    std::vector<int> descriptors;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // cmsg_len counts the control header too: with a 16-byte header, a length of 24 leaves 8
        // bytes, which is two descriptors.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int descriptor;
            std::memcpy(&descriptor, CMSG_DATA(c) + i * sizeof(int), sizeof descriptor);
            descriptors.push_back(descriptor);
        }
    }
    // Numbers go on across requests: after two descriptors, the next one is event 3. The count
    // moves before the request is judged, so a refusal does not shift later numbers.
    const uint64_t firstNumber = descriptorsPassed + 1;
    descriptorsPassed += descriptors.size();
    std::vector<uint8_t> output;
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    {
        // Closed before the answer, so that a controller holding its answer finds them gone.
        CarriedEvents carried(std::move(descriptors), firstNumber);
        // A request whose descriptors did not all arrive is refused; what did arrive is not kept.
        if ((header.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) == 0) {
            try {
                status = serve(message, static_cast<size_t>(got), carried, output);
            } catch (const std::exception& error) {
                syslog(LOG_ERR, "a request of controller pid %u failed: %s", processId, error.what());
                status = STATUS_INSUFFICIENT_RESOURCES;
                output.clear();
            }
        }
    }
    if (served)
        served();
    answer(status, output);
    return true;
}

NTSTATUS ControlConnection::serve(const std::vector<uint8_t>& message, size_t length, CarriedEvents& carried,
                                  std::vector<uint8_t>& output) {
    // The header holds the code at 0, the 32-bit flag at 4, the input length at 5 and the output
    // length at 9. A message of 21 bytes must therefore claim 8 bytes of input; a short one reads
    // as zeros and is refused below.
    const uint32_t inputLength = length >= kHeader ? little_endian::get32(message.data() + 5) : 0;
    const uint32_t outputLength = length >= kHeader ? little_endian::get32(message.data() + 9) : 0;
    if (length < kHeader || inputLength != length - kHeader || inputLength > kMaxInput ||
        outputLength > kMaxOutput || file == nullptr)
        return STATUS_INVALID_PARAMETER;
    const uint32_t code = little_endian::get32(message.data());
    const bool caller32 = message[4] != 0;
    std::vector<uint8_t> input(message.begin() + kHeader, message.begin() + static_cast<long>(length));
    if (code == IOCTL_CMD_ACTIVATE_DRIVER) {
        carried.adopt(handles);
        translateActivation(input, caller32, carried);
    }
    if (!asksProcessImage(code, outputLength))
        return call(code, caller32, input, outputLength, output);
    return fetchWithImage(code, caller32, input, output);
}

NTSTATUS ControlConnection::fetchWithImage(uint32_t code, bool caller32, std::vector<uint8_t>& input,
                                           std::vector<uint8_t>& output) {
    // A record whose image has been read since goes out before the core is asked for another.
    if (std::optional<std::vector<uint8_t>> done = awaiting.next()) {
        output = std::move(*done);
        return STATUS_SUCCESS;
    }
    // Each pass takes one record from the core. A full waiting list stops the loop beforehand,
    // since a record already fetched could no longer be set aside.
    for (int fetched = 0; fetched < kFetchesPerRequest && !awaiting.full(); ++fetched) {
        const NTSTATUS status = call(code, caller32, input, PolicyInfo::SIZE, output);
        // Only the first is waited for: the thread's wait for one request stays short.
        if (!NT_SUCCESS(status) || processOfRecord(output) == 0 || awaiting.complete(output, fetched == 0))
            return status;
    }
    // The controller is woken when one is read.
    output.clear();
    return STATUS_SUCCESS;
}

void ControlConnection::wakeForImages() {
    if (file != nullptr && awaiting.anyDone())
        CoreControlState::wakeController(IoGetRelatedDeviceObject(file)->DriverObject);
}

std::optional<std::chrono::steady_clock::time_point> ControlConnection::imageDeadline() const {
    return awaiting.nextDeadline();
}

} // namespace zoclientd
