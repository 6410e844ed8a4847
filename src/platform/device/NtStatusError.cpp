/*
 * Maps a driver's completion status to a Windows error with a fixed switch. Only status 0 gives 0,
 * which SocketDeviceIo::control relies on to tell success from failure.
 */
#include "platform/device/NtStatusError.h"

namespace platform {

uint32_t windowsErrorOfNtStatus(uint32_t status) {
    switch (status) {
    case 0x00000000: // STATUS_SUCCESS
        return 0;
    case 0xC0000004: // STATUS_INFO_LENGTH_MISMATCH
        return 24;   // ERROR_BAD_LENGTH
    case 0xC00000BB: // STATUS_NOT_SUPPORTED
        return 50;
    case 0xC0000008: // STATUS_INVALID_HANDLE
    case 0xC0000024: // STATUS_OBJECT_TYPE_MISMATCH
        return 6;
    case 0xC0000022: // STATUS_ACCESS_DENIED
        return 5;
    case 0xC0000043: // STATUS_SHARING_VIOLATION
        return 32;
    case 0xC000000D: // STATUS_INVALID_PARAMETER
        return 87;
    case 0xC000009A: // STATUS_INSUFFICIENT_RESOURCES
        return 1450; // ERROR_NO_SYSTEM_RESOURCES
    case 0xC0000034: // STATUS_OBJECT_NAME_NOT_FOUND
    case 0xC000000E: // STATUS_NO_SUCH_DEVICE
        return 2;
    case 0xC0000010: // STATUS_INVALID_DEVICE_REQUEST
        return 1;    // ERROR_INVALID_FUNCTION
    // Any nonzero status without a case lands here, so a status newly used by a driver is still
    // reported as a failure, only without its own meaning.
    default:
        return 31; // ERROR_GEN_FAILURE
    }
}

} // namespace platform
