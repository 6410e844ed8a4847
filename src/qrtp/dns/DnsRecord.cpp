/*
 * Holds one DNS resource record and converts it to and from wire form, with the owner name in the
 * inherited buffer and the record's data in rdata. Decoding replaces whatever the object held, so
 * one object can be reused for record after record.
 */
#include "qrtp/dns/DnsRecord.h"

#include "qrtp/dns/DnsNameCodec.h"
#include "qrtp/dns/DnsWire.h"

namespace {

constexpr int kRecordNameCapacity = 32;

} // namespace

DnsRecord::DnsRecord() : ByteBuffer(kRecordNameCapacity), rdata(0) {}

DnsRecord::DnsRecord(const std::string& name, uint16_t type, uint16_t rclass, uint32_t timeToLive,
                     uint16_t dataLength, const uint8_t* data)
    : ByteBuffer(kRecordNameCapacity), type(type), rclass(rclass), timeToLive(timeToLive),
      dataLength(dataLength), rdata(0) {
    append(name);
    c_str();
    if (data != nullptr && dataLength != 0)
        rdata.append(data, dataLength);
}

int DnsRecord::decode(const uint8_t* data, int length, int position) {
    clear();
    rdata.clear();
    position += readDnsName(data, length, position, this, 0);
    type = takeDnsUInt16(data, length, position);
    rclass = takeDnsUInt16(data, length, position);
    timeToLive = takeDnsUInt32(data, length, position);
    dataLength = takeDnsUInt16(data, length, position);
    if (dataLength != 0) {
        // Checked before the copy, since the length comes from the message: with length 40,
        // position 36 and dataLength 10, only 4 bytes remain and this throws.
        requireDnsBytes(length, position, dataLength);
        rdata.append(data + position, dataLength);
    }
    // The data was copied without moving position, so its length is added here.
    return position + dataLength;
}

void DnsRecord::encode(ByteBuffer& out) const {
    writeDnsName(getName(), out);
    appendDnsUInt16(out, type);
    appendDnsUInt16(out, rclass);
    appendDnsUInt32(out, timeToLive);
    appendDnsUInt16(out, dataLength);
    out.append(rdata);
}

std::string DnsRecord::getName() const {
    return std::string(reinterpret_cast<const char*>(data()), static_cast<size_t>(getLength()));
}
