#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// What the reverse tunnel needs of the computer: putting a virtual address on it and taking it off
// again. The privileged service's client implements it; the session controller wires it in.
class VirtualAddressProvider {
public:
    virtual ~VirtualAddressProvider() = default;

    // Puts the address (network order) on the interface that leads to the Access Point host. True
    // when it was added; failure gives false with ezoCode and winError set (0 when nothing to say).
    virtual bool acquire(uint32_t timeoutMs, uint32_t address, const std::string& accessPointHost,
                         uint32_t& ezoCode, uint32_t& winError) = 0;
    // Takes the address (network order) off the computer again; true on success.
    virtual bool release(uint32_t timeoutMs, uint32_t address) = 0;
};

// A provider for one operation (each request gets a fresh link to the service).
using VirtualAddressProviderFactory = std::function<std::unique_ptr<VirtualAddressProvider>()>;
