// The host information of the address-acquisition request. Each item is gathered first and then
// written only when it fits whole, so a too small buffer never holds half an item.
#include "qrtp/record/QRTPWriter.h"

#include "platform/net/Resolve.h"
#include "platform/netconfig/NetInterfaces.h"

#include <algorithm>
#include <vector>

namespace {

constexpr size_t maxLocalAddresses = 10;
constexpr size_t maxCount = 255; // counts travel as one byte
constexpr uint8_t ipv4Tag = 4;

} // namespace

bool QRTPWriter::writeLocalAddresses() {
    std::vector<platform::InterfaceIpv4Address> table;
    if (!platform::NetInterfaces::current().localIpv4Addresses(table))
        return false;
    std::erase_if(table, [](const platform::InterfaceIpv4Address& a) { return a.address == 0; });
    table.resize(std::min(table.size(), maxLocalAddresses));

    reserve(1 + 9 * uint64_t{table.size()});
    writeUInt8(static_cast<uint8_t>(table.size()));
    for (const platform::InterfaceIpv4Address& a : table) {
        writeUInt8(ipv4Tag);
        writeBytes(&a.address, 4); // network order: the bytes a b c d
        writeBytes(&a.mask, 4);
    }
    return true;
}

bool QRTPWriter::writeHostAddresses(const std::string& hostName) {
    std::vector<platform::Ipv4Endpoint> addresses;
    if (platform::resolveTcpIpv4(hostName, 0, addresses) != 0)
        return false;
    addresses.resize(std::min(addresses.size(), maxCount));

    reserve(1 + 5 * uint64_t{addresses.size()});
    writeUInt8(static_cast<uint8_t>(addresses.size()));
    for (const platform::Ipv4Endpoint& a : addresses) {
        writeUInt8(ipv4Tag);
        writeBytes(&a.address, 4);
    }
    return true;
}

bool QRTPWriter::writeMacAddress() {
    uint8_t mac[6];
    if (!platform::NetInterfaces::current().ethernetAddress(mac))
        return false;
    writeBytes(mac, sizeof mac);
    return true;
}

bool QRTPWriter::writeComputerName() {
    std::string name = platform::NetInterfaces::current().computerName();
    if (name.size() > maxCount)
        name.resize(maxCount);
    reserve(1 + uint64_t{name.size()});
    writeUInt8(static_cast<uint8_t>(name.size()));
    writeString(name, false);
    return true;
}
