// test-label: unit
#include "driver/common/ActivateRequest.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/common/LittleEndian.h"
#include "driver/kshim/base/DebugLog.h"
#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/io/IoManagerFunctions.h"
#include "driver/kshim/pool/KPool.h"
#include "driver/tdi/core/DriverConstants.h"
#include "driver/tdi/core/DriverGlobals.h"
#include "fixtures/driver/control/InProcessDeviceIo.h"
#include "fixtures/driver/control/SimController.h"
#include "fixtures/driver/tdi/LoadedDriver.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

namespace zoclient::test {
namespace {

using namespace kshim;
using fixture::InProcessDeviceIo;
using fixture::LoadedDriver;

constexpr HANDLE CONTROLLING_PROCESS = 4343;

struct EventFd {
    int fd = eventfd(0, EFD_CLOEXEC);
    ~EventFd() { ::close(fd); }
};

// Encodes an activation in the 32-bit or 64-bit caller's layout. The buffer never gets shorter
// than MIN_LENGTH, and what the record does not fill stays zero.
std::vector<uint8_t> activation(uint64_t handle, std::vector<ExceptionRange> ranges, bool caller32) {
    std::vector<uint8_t> input(
        std::max<uint64_t>(ActivateRequest::MIN_LENGTH, ActivateRequest::lengthFor(ranges.size(), caller32)));
    ActivateRequest{handle, 0}.write(input.data(), ranges, caller32);
    return input;
}

// The controlling process's channel, opened, with its event handed to the driver.
struct Channel {
    InProcessDeviceIo io{CONTROLLING_PROCESS};
    EventFd event;
    uint64_t handle = 0;

    // Needs a loaded driver, since the device must exist to be opened. A constructor cannot use
    // the ASSERT macros, which return from the function, so a failed open is only recorded here.
    Channel() {
        EXPECT_EQ(io.open(ZOCLIENT_DEVICE_PATH), 0u);
        handle = io.eventHandle(event.fd);
    }

    uint32_t activate(bool layout32 = false, bool caller32 = false) {
        std::vector<uint8_t> out;
        return io.control(IOCTL_CMD_ACTIVATE_DRIVER, caller32,
                          activation(handle, {{0x0A000000, 0x0AFFFFFF}}, layout32), 0, out);
    }

    uint32_t queryStatus() {
        std::vector<uint8_t> out;
        const uint8_t input[4] = {};
        EXPECT_EQ(io.control(IOCTL_CMD_QUERY_STATUS, false, input, QUERY_STATUS_LENGTH, out), 0u);
        EXPECT_EQ(out.size(), QUERY_STATUS_LENGTH);
        // An answer of the wrong length is not decoded, which could read past its end; the caller
        // gets all ones instead.
        return out.size() == QUERY_STATUS_LENGTH ? little_endian::get32(out.data()) : 0xFFFFFFFF;
    }
};

TEST(ControlDevice, ActivationThroughTheDeviceMakesTheCallerTheController) {
    LoadedDriver loaded;
    Channel channel;
    EXPECT_EQ(channel.queryStatus(), QUERY_STATUS_NOT_CONTROLLED);
    ASSERT_EQ(channel.activate(), 0u);
    EXPECT_EQ(channel.queryStatus(), QUERY_STATUS_CONTROLLED);
    EXPECT_EQ(loaded.globals()->g_got_control, CONTROLLING_PROCESS);
    // The single range sent by Channel::activate.
    EXPECT_EQ(loaded.globals()->exception_count, 1u);
}

TEST(ControlDevice, TheCallersWordSizeChoosesTheActivationLayout) {
    struct Case {
        bool layout32;
        bool caller32;
        bool accepted;
    };
    // A 32-bit layout read as 64-bit makes a handle of the handle and the count: no such handle.
    const Case cases[] = {{false, false, true}, {true, true, true}, {true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.layout32 << c.caller32);
        LoadedDriver loaded;
        Channel channel;
        // In the mismatched case the count of 1 lands in the upper half of the 64-bit handle: a
        // handle of 0x10 would be read as 0x100000010.
        EXPECT_EQ(channel.activate(c.layout32, c.caller32) == 0, c.accepted);
        EXPECT_EQ(channel.queryStatus(), c.accepted ? QUERY_STATUS_CONTROLLED : QUERY_STATUS_NOT_CONTROLLED);
    }
}

TEST(ControlDevice, ClosingTheHandleEndsControlAndReopeningDoesNotRestoreIt) {
    LoadedDriver loaded;
    Channel channel;
    ASSERT_EQ(channel.activate(), 0u);
    channel.io.close();
    EXPECT_EQ(loaded.globals()->g_got_control, 0u);
    // The new handle comes from the same process, yet control was tied to the closed one: it takes
    // another activation to get it back.
    ASSERT_EQ(channel.io.open(ZOCLIENT_DEVICE_PATH), 0u);
    EXPECT_EQ(channel.queryStatus(), QUERY_STATUS_NOT_CONTROLLED);
}

TEST(ControlDevice, OnlyOneHandleCanBeOpenAtATime) {
    LoadedDriver loaded;
    Channel first;
    InProcessDeviceIo second(CONTROLLING_PROCESS + 1);
    EXPECT_EQ(second.open(ZOCLIENT_DEVICE_PATH), 32u);
    EXPECT_FALSE(second.isOpen());
    // The refusal lasts only as long as the first handle is open.
    first.io.close();
    EXPECT_EQ(second.open(ZOCLIENT_DEVICE_PATH), 0u);
}

TEST(ControlDevice, ADeviceThatIsNotThereIsNotFound) {
    LoadedDriver loaded;
    InProcessDeviceIo io(CONTROLLING_PROCESS);
    // The driver is loaded here, so it is the name alone that fails. After the unload below, the
    // driver's own name must fail in the same way.
    EXPECT_EQ(io.open("\\\\.\\nosuchdevice"), 2u);
    ASSERT_EQ(loaded.unload(), 0u);
    EXPECT_EQ(io.open(ZOCLIENT_DEVICE_PATH), 2u);
}

TEST(ControlDevice, AnUnloadAskedWhileTheHandleIsOpenWaitsForItsClose) {
    LoadedDriver loaded;
    Channel channel;
    ASSERT_EQ(channel.activate(), 0u);
    // The unload reports failure because a handle is still open, but it has begun: new opens are
    // refused from here on, while the open handle keeps working.
    EXPECT_NE(loaded.unload(), 0u);
    // The handle still reaches the driver, not the transport's routines the unload puts in place.
    EXPECT_EQ(channel.queryStatus(), QUERY_STATUS_CONTROLLED);
    InProcessDeviceIo other(CONTROLLING_PROCESS + 1);
    EXPECT_EQ(other.open(ZOCLIENT_DEVICE_PATH), 2u);
    // The caller sees the same error 2 before and after the close; lastStatus tells the two apart.
    // Here the device still exists but is going away, and after the close its name is gone.
    EXPECT_EQ(other.lastStatus, STATUS_NO_SUCH_DEVICE);
    channel.io.close();
    // Closing the last handle finishes the unload, with no second call, and all of the driver's
    // pool memory is back.
    EXPECT_EQ(KPool::instance().bytesUnder(DRIVER_POOL_TAG), 0u);
    EXPECT_EQ(other.open(ZOCLIENT_DEVICE_PATH), 2u);
    EXPECT_EQ(other.lastStatus, STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST(ControlDevice, UnknownCodesAreNotSupportedAndAnUnbufferedOneIsReported) {
    LoadedDriver loaded;
    Channel channel;
    std::vector<uint8_t> out;
    const uint8_t input[4] = {};
    EXPECT_EQ(channel.io.control(zoclient_code(0x8FF), false, input, 4, out), 50u);
    EXPECT_EQ(channel.io.lastStatus, STATUS_NOT_SUPPORTED);
    // Emptied first, so that the message found below can only come from the next request.
    DebugLog::clear();
    const uint32_t neither = ctl_code(FILE_DEVICE_ZOCLIENT, 0x809, METHOD_NEITHER, 1);
    EXPECT_NE(channel.io.control(neither, false, {}, 0, out), 0u);
    // The log holds the text of the condition that was expected to be true, so finding it means
    // that the check failed for this code.
    EXPECT_TRUE(DebugLog::contains("IOCTL_TRANSFER_TYPE(ioctl) != METHOD_NEITHER"));
    EXPECT_EQ(channel.queryStatus(), QUERY_STATUS_NOT_CONTROLLED);
}

TEST(ControlDevice, TenSecondsWithoutAControlRequestEndControl) {
    LoadedDriver loaded;
    Channel channel;
    ASSERT_EQ(channel.activate(), 0u);
    // Each request starts the ten seconds again.
    for (int round = 0; round < 3; ++round) {
        // Three rounds make 29.7 s in all, far beyond ten, so control can last only if each query
        // starts the wait again.
        loaded.advanceSeconds(9.9);
        EXPECT_EQ(channel.queryStatus(), QUERY_STATUS_CONTROLLED) << round;
    }
    loaded.advanceSeconds(10);
    EXPECT_EQ(loaded.globals()->g_got_control, 0u);
    // Asking after the time has run out does not bring control back.
    EXPECT_EQ(channel.queryStatus(), QUERY_STATUS_NOT_CONTROLLED);
}

TEST(ControlDevice, PolicyInfoSaysWhetherTheDriverIsControlledAndHoldsNothingYet) {
    LoadedDriver loaded;
    fixture::SimController controller(CONTROLLING_PROCESS);
    ASSERT_EQ(controller.open(), 0u);
    const std::optional<PolicyInfo> uncontrolled = controller.nextRequest();
    ASSERT_TRUE(uncontrolled.has_value());
    // Before activation the driver still answers, with a record whose only message is that nobody
    // controls it. Once controlled and holding nothing, it gives no record at all.
    EXPECT_EQ(uncontrolled->notControlled, 1u);
    ASSERT_EQ(controller.activate(), 0u);
    EXPECT_EQ(controller.nextRequest(), std::nullopt);
    // A wait of zero only looks at whether a request has been signalled.
    EXPECT_FALSE(controller.waitForRequest(0));
    EXPECT_EQ(controller.answer(12345, POLICY_DECISION_ACCEPT), 0u); // no such request: nothing happens
    EXPECT_EQ(controller.queryStatus(), QUERY_STATUS_CONTROLLED);
}

} // namespace
} // namespace zoclient::test
