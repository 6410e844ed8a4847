/*
 * Gives the driver code a signed 32-bit status type, a success test that looks at the sign alone,
 * and the constants to go with it. Error values are written as unsigned hex and pass through a
 * cast that makes them negative, which is what the success test relies on.
 */
#pragma once

// The status values of the redirector driver, its kernel shim and its control requests: the
// numbers the system's kernel gives them, so that a caller comparing them sees what it expects.

#include <cstdint>

using NTSTATUS = int32_t;

// Zero is not the only success: STATUS_TIMEOUT and STATUS_PENDING are positive and pass as well,
// so code that needs finished work must compare with STATUS_SUCCESS.
constexpr bool NT_SUCCESS(NTSTATUS status) {
    return status >= 0;
}

// Values from 0x80000000 up do not fit int32_t, so the cast wraps them: 0xC0000004 becomes
// -1073741820.
constexpr NTSTATUS ntstatus(uint32_t value) {
    return static_cast<NTSTATUS>(value);
}

constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_TIMEOUT = 0x102;
constexpr NTSTATUS STATUS_PENDING = 0x103;
constexpr NTSTATUS STATUS_UNSUCCESSFUL = ntstatus(0xC0000001);
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = ntstatus(0xC0000002);
// The record parsers return this both for an input shorter than the fixed part and for a count
// that does not fit the length.
constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = ntstatus(0xC0000004);
constexpr NTSTATUS STATUS_INVALID_HANDLE = ntstatus(0xC0000008);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = ntstatus(0xC000000D);
constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = ntstatus(0xC000000E);
constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = ntstatus(0xC0000010);
// Negative like the errors, though in Windows a completion routine returns it to halt a request's
// completion, not to report a failure.
constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = ntstatus(0xC0000016);
constexpr NTSTATUS STATUS_ACCESS_DENIED = ntstatus(0xC0000022);
constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = ntstatus(0xC0000024);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = ntstatus(0xC0000034);
constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = ntstatus(0xC0000035);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = ntstatus(0xC000009A);
constexpr NTSTATUS STATUS_NOT_SUPPORTED = ntstatus(0xC00000BB);
constexpr NTSTATUS STATUS_REMOTE_NOT_LISTENING = ntstatus(0xC00000BC);
constexpr NTSTATUS STATUS_INVALID_PARAMETER_1 = ntstatus(0xC00000EF);
constexpr NTSTATUS STATUS_INVALID_PARAMETER_2 = ntstatus(0xC00000F0);
constexpr NTSTATUS STATUS_CANCELLED = ntstatus(0xC0000120);
constexpr NTSTATUS STATUS_INVALID_CONNECTION = ntstatus(0xC0000140);
constexpr NTSTATUS STATUS_INVALID_ADDRESS = ntstatus(0xC0000141);
constexpr NTSTATUS STATUS_INVALID_ADDRESS_COMPONENT = ntstatus(0xC0000207);
constexpr NTSTATUS STATUS_DATA_NOT_ACCEPTED = ntstatus(0xC000021B);
// WFP_CONTROL_ANSWERS gives this for a request id the driver does not hold, where
// TDI_CONTROL_ANSWERS gives STATUS_SUCCESS.
constexpr NTSTATUS STATUS_NOT_FOUND = ntstatus(0xC0000225);
constexpr NTSTATUS STATUS_CONNECTION_REFUSED = ntstatus(0xC0000236);
