#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The link to the privileged service for one operation: short-lived, one object per request.
// Here the part the tunnels use; its implementations live in this folder (the tunnels get a
// factory, so tests can record what is asked).
class QuillonInstance {
public:
    virtual ~QuillonInstance() = default;

    // Puts the address (network order) on the computer, on the interface that leads to the
    // Access Point host. True when it is present now. Failure: false with ezoCode and winError
    // set (1221 when the address is there already; both 0 when there is nothing to report); an
    // empty host gives false with no codes.
    virtual bool acquire(uint32_t timeoutMs, uint32_t address, const std::string& accessPointHost,
                         uint32_t& ezoCode, uint32_t& winError) = 0;
    // Takes the address (network order) off the computer again; true on success.
    virtual bool release(uint32_t timeoutMs, uint32_t address) = 0;
};

using QuillonInstanceFactory = std::function<std::unique_ptr<QuillonInstance>()>;
