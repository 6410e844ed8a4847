/*
 * Answers the name and address questions a proxy script asks, in the style of Windows calls: an
 * error number as result, text in the caller's buffer and its length through size. The other
 * lookups are built on resolveHostName, while isInNet only does arithmetic on address texts.
 */
#include "sysint/proxy/ProxyDetect.h"

#include "platform/net/Resolve.h"
#include "platform/net/Socket.h"
#include "platform/proxy/ProxyHostLookup.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kNotEnoughMemory = 8;
constexpr uint32_t kInsufficientBuffer = 122;
constexpr uint32_t kInternalError = 12004;
constexpr uint32_t kLookupNameNotResolved = 12007;
constexpr unsigned long kHostBufferSize = 254;

// Lack of memory keeps its own number; every other failure becomes "name not resolved".
uint32_t lookupError(int error) {
    return error == 8 ? kNotEnoughMemory : kLookupNameNotResolved;
}

// Copies text with its NUL into buffer when it fits; else 122 with the size needed.
uint32_t copyOut(const std::string& text, char* buffer, unsigned long* size) {
    const unsigned long needed = static_cast<unsigned long>(text.size()) + 1;
    if (buffer == nullptr || *size < needed) {
        *size = needed;
        return kInsufficientBuffer;
    }
    std::memcpy(buffer, text.c_str(), needed);
    *size = needed;
    return 0;
}

} // namespace

uint32_t ProxyDetect::resolveHostName(const char* host, char* buffer, unsigned long* size) {
    if (host == nullptr || size == nullptr)
        return kLookupNameNotResolved;
    const int numeric = platform::numericHostCheck(host);
    // A host that already is a numeric address is copied as it stands, without a lookup.
    if (numeric == 0)
        return copyOut(host, buffer, size);
    // Only 11001 leads on to the real lookup; any other result ends here as an error.
    if (numeric != 11001)
        return lookupError(numeric);
    std::vector<platform::Ipv4Endpoint> addresses;
    const int error = platform::resolveTcpIpv4(host, 0, addresses);
    if (error != 0)
        return lookupError(error);
    if (addresses.empty())
        return kLookupNameNotResolved;
    // Of several addresses only the first in the resolver's order is reported.
    const uint32_t copied = copyOut(platform::ipv4Text(addresses.front().address), buffer, size);
    return copied == 0 ? 0 : kLookupNameNotResolved;
}

bool ProxyDetect::isResolvable(const char* host) {
    char buffer[kHostBufferSize];
    unsigned long size = sizeof(buffer);
    return resolveHostName(host, buffer, &size) == 0;
}

uint32_t ProxyDetect::getIPAddress(char* buffer, unsigned long* size) {
    std::string name;
    // The name must leave room for its NUL, so 253 characters is the longest accepted.
    if (!platform::hostName(name) || name.size() >= kHostBufferSize)
        return kInternalError;
    return resolveHostName(name.c_str(), buffer, size);
}

bool ProxyDetect::isInNet(const char* address, const char* destination, const char* mask) {
    uint32_t addressValue = 0;
    uint32_t destinationValue = 0;
    uint32_t maskValue = 0;
    if (address == nullptr || destination == nullptr || mask == nullptr ||
        !platform::inetAddr(address, addressValue) || !platform::inetAddr(destination, destinationValue))
        return false;
    // A mask that is no address counts as all ones, as the converter's failure value would.
    if (!platform::inetAddr(mask, maskValue))
        maskValue = 0xFFFFFFFFu;
    return destinationValue == (addressValue & maskValue);
}
