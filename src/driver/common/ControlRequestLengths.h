#pragma once

#include "driver/common/NtStatus.h"

#include <cstdint>
#include <span>

// The answers on which the two driver builds differ: whether a whole AddressMapping may remove
// an incoming-UDP mapping as well as an EndpointAddress, what an unknown code gets, and what an
// answer for a request id the driver does not hold gets.
struct ControlAnswers {
    bool removeTakesWholeMapping = false;
    NTSTATUS unknownCode = STATUS_NOT_SUPPORTED;
    NTSTATUS unknownRequestId = STATUS_SUCCESS;
};

constexpr ControlAnswers TDI_CONTROL_ANSWERS{false, STATUS_NOT_SUPPORTED, STATUS_SUCCESS};
constexpr ControlAnswers WFP_CONTROL_ANSWERS{true, STATUS_INVALID_DEVICE_REQUEST, STATUS_NOT_FOUND};

// Whether a control request's input and output lengths are those its code takes: a request that
// fails this is answered STATUS_INFO_LENGTH_MISMATCH and changes nothing. Lengths and counts are
// compared in 64 bits, and a count must fit the bytes that carry it. An output the driver fills
// must have room for what it reports. Codes the protocol does not know pass; the driver answers
// them with answers.unknownCode.
bool control_request_lengths_fit(uint32_t code, std::span<const uint8_t> input, uint32_t outputLength,
                                 bool caller32, const ControlAnswers& answers);
