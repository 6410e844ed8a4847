/*
 * Turns one DNS question between wire form and an object whose inherited buffer is the name
 * itself. Both directions go name, type, class, and decode checks each integer against the message
 * length.
 */
#include "qrtp/dns/DnsQuestion.h"

#include "qrtp/dns/DnsNameCodec.h"
#include "qrtp/dns/DnsWire.h"

namespace {

constexpr int kQuestionNameCapacity = 32;

} // namespace

DnsQuestion::DnsQuestion() : ByteBuffer(kQuestionNameCapacity) {}

DnsQuestion::DnsQuestion(const std::string& name, uint16_t type, uint16_t qclass)
    : ByteBuffer(kQuestionNameCapacity), type(type), qclass(qclass) {
    append(name);
    // The result is dropped; the call is made for the terminating NUL.
    c_str();
}

int DnsQuestion::decode(const uint8_t* data, int length, int position) {
    clear();
    position += readDnsName(data, length, position, this, 0);
    // A throw from here on leaves the new name beside the old type and class.
    type = takeDnsUInt16(data, length, position);
    qclass = takeDnsUInt16(data, length, position);
    return position;
}

void DnsQuestion::encode(ByteBuffer& out) const {
    writeDnsName(getName(), out);
    appendDnsUInt16(out, type);
    appendDnsUInt16(out, qclass);
}

std::string DnsQuestion::getName() const {
    return std::string(reinterpret_cast<const char*>(data()), static_cast<size_t>(getLength()));
}
