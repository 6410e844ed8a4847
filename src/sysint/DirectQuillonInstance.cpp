#include "sysint/DirectQuillonInstance.h"

#include "base/Logger.h"
#include "base/ScopedLock.h"
#include "base/StaticMutex.h"
#include "platform/NetConfig.h"
#include "platform/Resolve.h"
#include "platform/Socket.h"

#include <map>
#include <utility>

namespace {

constexpr uint32_t kNoData = 11004; // the name has no IPv4 address

struct PlacedAddress {
    int interfaceIndex = 0;
    uint8_t prefixLength = 0;
};

// Addresses this process put on an interface (key: the address, network order).
constinit StaticMutex placedMutex;
std::map<uint32_t, PlacedAddress>& placedAddresses() {
    static std::map<uint32_t, PlacedAddress> placed;
    return placed;
}

uint32_t systemResolve(const std::string& host, std::vector<uint32_t>& addresses) {
    std::vector<platform::Ipv4Endpoint> endpoints;
    const int error = platform::resolveTcpIpv4(host, 0, endpoints);
    for (const platform::Ipv4Endpoint& endpoint : endpoints)
        addresses.push_back(endpoint.address);
    return static_cast<uint32_t>(error);
}

bool sameNetwork(uint32_t a, uint32_t b, uint32_t mask) {
    return ((a ^ b) & mask) == 0;
}

// 0.0.0.0, multicast, reserved and the limited broadcast can never be an interface's address.
bool isUnicast(uint32_t address) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
    return address != 0 && bytes[0] < 224;
}

// The interface's own network that holds the Access Point, else its first network, else none
// (a /32 with an all-ones mask).
PlacedAddress placementOn(const std::vector<platform::Ipv4AddressEntry>& table, int interfaceIndex,
                          uint32_t accessPoint, uint32_t& mask) {
    const platform::Ipv4AddressEntry* chosen = nullptr;
    for (const platform::Ipv4AddressEntry& entry : table) {
        if (entry.interfaceIndex != interfaceIndex)
            continue;
        if (sameNetwork(entry.address, accessPoint, entry.mask)) {
            chosen = &entry;
            break;
        }
        if (chosen == nullptr)
            chosen = &entry;
    }
    mask = chosen != nullptr ? chosen->mask : 0xffffffffu;
    return PlacedAddress{interfaceIndex, chosen != nullptr ? chosen->prefixLength : uint8_t{32}};
}

// The address is one of the computer's, lies in one of its networks or in the Access Point's.
// Addresses this process placed itself do not count as the computer's.
bool conflicts(uint32_t address, const std::vector<platform::Ipv4AddressEntry>& table, uint32_t accessPoint,
               uint32_t accessPointMask) {
    const std::map<uint32_t, PlacedAddress>& placed = placedAddresses();
    for (const platform::Ipv4AddressEntry& entry : table) {
        if (placed.count(entry.address) != 0)
            continue;
        if (entry.address == address || sameNetwork(entry.address, address, entry.mask))
            return true;
    }
    return sameNetwork(accessPoint, address, accessPointMask);
}

} // namespace

DirectQuillonInstance::DirectQuillonInstance() : DirectQuillonInstance(systemResolve) {}

DirectQuillonInstance::DirectQuillonInstance(Resolver resolver) : resolver(std::move(resolver)) {}

QuillonInstanceFactory DirectQuillonInstance::factory() {
    return [] { return std::unique_ptr<QuillonInstance>(new DirectQuillonInstance()); };
}

bool DirectQuillonInstance::acquire(uint32_t, uint32_t address, const std::string& accessPointHost,
                                    uint32_t& ezoCode, uint32_t& winError) {
    LOG_INFO("QN Acquire Request");
    ezoCode = 0;
    winError = 0;
    if (accessPointHost.empty())
        return false;
    std::vector<uint32_t> accessPoints;
    if (const uint32_t error = resolver(accessPointHost, accessPoints); error != 0 || accessPoints.empty()) {
        LOG_ERROR("Could not resolve %s for the acquired address", accessPointHost.c_str());
        ezoCode = kAddressNotAssigned;
        winError = error != 0 ? error : kNoData;
        return false;
    }
    const uint32_t accessPoint = accessPoints.front();

    std::vector<platform::Ipv4AddressEntry> table;
    int interfaceIndex = 0;
    if (uint32_t error = platform::readIpv4AddressTable(table);
        error != 0 || (error = platform::bestInterface(accessPoint, interfaceIndex)) != 0) {
        LOG_ERROR("No interface found toward %s", platform::ipv4Text(accessPoint).c_str());
        ezoCode = kAddressNotAssigned;
        winError = error;
        return false;
    }
    uint32_t accessPointMask = 0;
    const PlacedAddress placement = placementOn(table, interfaceIndex, accessPoint, accessPointMask);

    ScopedLock lock(&placedMutex);
    const bool ours = placedAddresses().count(address) != 0;
    if (!isUnicast(address) || (!ours && conflicts(address, table, accessPoint, accessPointMask))) {
        LOG_ERROR("The acquired address %s conflicts with a network of this computer",
                  platform::ipv4Text(address).c_str());
        ezoCode = kAddressConflict;
        return false;
    }
    const uint32_t error = platform::addIpv4Address(interfaceIndex, address, placement.prefixLength);
    if (error != 0) {
        LOG_ERROR("Could not add %s/%u on interface %d [%u]", platform::ipv4Text(address).c_str(),
                  static_cast<unsigned>(placement.prefixLength), interfaceIndex, error);
        ezoCode = kAddressNotAssigned;
        winError = error;
        return false;
    }
    placedAddresses()[address] = placement;
    LOG_INFO("Added %s/%u on interface %d", platform::ipv4Text(address).c_str(),
             static_cast<unsigned>(placement.prefixLength), interfaceIndex);
    return true;
}

bool DirectQuillonInstance::release(uint32_t, uint32_t address) {
    LOG_INFO("QN Release Request");
    ScopedLock lock(&placedMutex);
    const auto found = placedAddresses().find(address);
    if (found == placedAddresses().end()) {
        LOG_WARNING("Not releasing %s: this program did not add it", platform::ipv4Text(address).c_str());
        return false;
    }
    const PlacedAddress placed = found->second;
    const uint32_t error = platform::deleteIpv4Address(placed.interfaceIndex, address, placed.prefixLength);
    // Gone already (the interface went away, or someone else removed it): nothing left to release.
    if (error != 0 && error != platform::kErrorNotFound) {
        LOG_ERROR("Could not remove %s [%u]", platform::ipv4Text(address).c_str(), error);
        return false;
    }
    placedAddresses().erase(found);
    return true;
}
