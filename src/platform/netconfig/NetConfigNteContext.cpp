#include "platform/netconfig/NetConfig.h"

#include <netinet/in.h>

#include <vector>

namespace platform {
namespace {

constexpr uint32_t kContextInvalidParameter = 87;
constexpr unsigned kPrefixBits = 6; // 0..32
constexpr uint32_t kPrefixField = (1u << kPrefixBits) - 1;
constexpr int kMaxInterfaceIndex = static_cast<int>(0xffffffffu >> kPrefixBits);

// The prefix length of a mask whose one bits are all leading; -1 for any other mask.
int prefixOfMask(uint32_t mask) {
    const uint32_t hostOrder = ntohl(mask);
    int length = 0;
    while (length < 32 && (hostOrder & (0x80000000u >> length)) != 0)
        ++length;
    return ipv4MaskOfPrefix(static_cast<uint8_t>(length)) == mask ? length : -1;
}

} // namespace

uint32_t addIpAddress(uint32_t address, uint32_t mask, int interfaceIndex, uint32_t& nteContext) {
    const int prefixLength = prefixOfMask(mask);
    if (prefixLength < 0 || interfaceIndex <= 0 || interfaceIndex > kMaxInterfaceIndex)
        return kContextInvalidParameter;
    // As on Windows, an address is there once: the kernel would take it again with another prefix.
    std::vector<Ipv4AddressEntry> table;
    uint32_t error = readIpv4AddressTable(table);
    if (error != 0)
        return error;
    for (const Ipv4AddressEntry& entry : table) {
        if (entry.address == address)
            return kErrorAddressPresent;
    }
    error = addIpv4Address(interfaceIndex, address, static_cast<uint8_t>(prefixLength));
    if (error == 0)
        nteContext =
            static_cast<uint32_t>(interfaceIndex) << kPrefixBits | static_cast<uint32_t>(prefixLength);
    return error;
}

uint32_t deleteIpAddress(uint32_t nteContext, uint32_t address) {
    const uint32_t prefixLength = nteContext & kPrefixField;
    if (prefixLength > 32)
        return kContextInvalidParameter;
    return deleteIpv4Address(static_cast<int>(nteContext >> kPrefixBits), address,
                             static_cast<uint8_t>(prefixLength));
}

} // namespace platform
