#pragma once

// The controller's control request as both driver targets make it: a code from the list both
// builds share (or any code), any word size, output length and input bytes.

#include "driver/common/DriverIoctlProtocol.h"
#include "fixtures/driver/control/SimController.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

inline void controlRequest(FuzzedDataProvider& input, zoclient::fixture::SimController& controller) {
    if (!controller.io.isOpen())
        controller.open();
    const uint32_t code = input.ConsumeBool() ? input.PickValueInArray(ZOCLIENT_CONTROL_CODES)
                                              : input.ConsumeIntegral<uint32_t>();
    const bool caller32 = input.ConsumeBool();
    const uint32_t outputLength = input.ConsumeIntegralInRange<uint32_t>(0, 200);
    const std::vector<uint8_t> bytes =
        input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 300));
    controller.control(code, bytes, outputLength, nullptr, caller32);
}
