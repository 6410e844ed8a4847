/*
 * Fills the question's fields in stages, so a result other than Complete leaves type and qclass at
 * their former values.
 */
#include "qrtp/dnsproxy/DnsQueryQuestion.h"

#include "qrtp/dnsproxy/DnsName.h"
#include "qrtp/dnsproxy/DnsQueryHeader.h"

namespace {

constexpr size_t kTypeAndClass = 4;

} // namespace

DnsQueryQuestion::Read DnsQueryQuestion::read(const uint8_t* message, size_t length) {
    name.clear();
    if (!isStandardDnsQuery(message, length) ||
        !decodeDnsName(message, length, DNS_HEADER_SIZE, name, nameEnd) || name.empty())
        return Read::NoName;
    // A name ending at offset 18 makes needed 22, set even when the message is shorter.
    needed = nameEnd + kTypeAndClass;
    if (needed > length)
        return Read::Incomplete;
    type = readDnsUInt16(message + nameEnd);
    qclass = readDnsUInt16(message + nameEnd + 2);
    return Read::Complete;
}
