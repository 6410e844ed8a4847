/*
 * Sends control requests straight to process_ioctl_request in the guise of the controlling
 * process. request() enters the controller's process id and handle table for the length of one
 * call, and activate() and queryStatus() both go through it. The event's handle is valid only in
 * that table.
 */
#include "TestController.h"

#include "driver/common/ActivateRequest.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/common/LittleEndian.h"
#include "driver/kshim/base/CurrentProcess.h"
#include "driver/kshim/object/HandleTableScope.h"
#include "driver/kshim/object/ObjectFunctions.h"
#include "driver/tdi/control/ProcessIoctlRequest.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zoclient::test {

Controller::Controller(LoadedGlobals& loaded) : loaded(loaded), event(new kshim::KEvent()) {
    handle = handles.insert(event);
}

Controller::~Controller() {
    handles.close(handle);
    // Closing the handle does not give up the reference that came with creating the event, so that
    // one is dropped here.
    kshim::ObDereferenceObject(event);
}

Controller::Answer Controller::request(uint32_t code, std::vector<uint8_t> input, uint32_t outputLength,
                                       bool caller32) {
    kshim::ProcessScope process(CONTROLLER_PID);
    kshim::HandleTableScope scope(handles);
    std::vector<uint8_t> buffer = input;
    // Input and output share one buffer, sized for the larger: 4 bytes in and 8 out would give 8,
    // the added bytes zero.
    buffer.resize(std::max<size_t>(input.size(), outputLength));
    // Goes in as the input length and comes back as the count the driver returned.
    uint32_t length = static_cast<uint32_t>(input.size());
    const kshim::NTSTATUS status =
        process_ioctl_request(loaded.globals.get(), code, buffer.data(), &length, outputLength, caller32);
    return {status, length, buffer};
}

kshim::NTSTATUS Controller::activate(std::vector<ExceptionRange> ranges, bool caller32, kshim::HANDLE with) {
    ActivateRequest record;
    // Zero selects this controller's own event, so a zero handle cannot be sent through here.
    record.eventHandle = with != 0 ? with : handle;
    std::vector<uint8_t> input(
        std::max<uint64_t>(ActivateRequest::MIN_LENGTH, ActivateRequest::lengthFor(ranges.size(), caller32)));
    record.write(input.data(), ranges, caller32);
    return request(IOCTL_CMD_ACTIVATE_DRIVER, input, 0, caller32).status;
}

uint32_t Controller::queryStatus() {
    const Answer answer = request(IOCTL_CMD_QUERY_STATUS, {0, 0, 0, 0}, QUERY_STATUS_LENGTH);
    EXPECT_EQ(answer.status, STATUS_SUCCESS);
    EXPECT_EQ(answer.returned, QUERY_STATUS_LENGTH);
    return little_endian::get32(answer.buffer.data());
}

} // namespace zoclient::test
