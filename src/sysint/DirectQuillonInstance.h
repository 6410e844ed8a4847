#pragma once

#include "sysint/QuillonInstance.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The address work done by the program itself when it runs with administrator rights and no
// privileged service. The address goes onto the interface that leads to the Access Point (its
// first IPv4 address), with the prefix of that interface's network holding the Access Point (else
// its first network, else /32). Refused as a conflict (kAddressConflict, no Windows error): an
// address of the computer, one inside any of its networks or inside the Access Point's network
// (the Access Point's address under that interface's mask), and anything that cannot be a host's
// address (0.0.0.0, multicast, reserved, broadcast). What was added is remembered for the whole
// process (the objects are short-lived); such addresses do not count as the computer's in the
// check, so asking again for one that is held reaches the add and reports 1221. Only remembered
// addresses are ever released.
class DirectQuillonInstance : public QuillonInstance {
public:
    // The host's IPv4 addresses (network order) in the resolver's order: 0, or a Winsock error.
    using Resolver = std::function<uint32_t(const std::string& host, std::vector<uint32_t>& addresses)>;

    static constexpr uint32_t kAddressConflict = 5030160;
    static constexpr uint32_t kAddressNotAssigned = 5030167;

    // With the system's resolver.
    DirectQuillonInstance();
    explicit DirectQuillonInstance(Resolver resolver);

    // The netlink requests have their own short time-out; timeoutMs is not needed here.
    bool acquire(uint32_t timeoutMs, uint32_t address, const std::string& accessPointHost, uint32_t& ezoCode,
                 uint32_t& winError) override;
    bool release(uint32_t timeoutMs, uint32_t address) override;

    // Makes a DirectQuillonInstance with the system's resolver per operation.
    static QuillonInstanceFactory factory();

private:
    Resolver resolver;
};
