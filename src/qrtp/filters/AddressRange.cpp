#include "qrtp/filters/AddressRange.h"

#include "platform/net/SocketBind.h"

bool AddressRange::contains(uint32_t address) const {
    const uint32_t value = platform::addressFromNetwork(address);
    return platform::addressFromNetwork(from) <= value && value <= platform::addressFromNetwork(to);
}

bool AddressRange::isAny() const {
    return platform::addressFromNetwork(from) <= 1 && platform::addressFromNetwork(to) >= 0xFFFFFFFEu;
}
