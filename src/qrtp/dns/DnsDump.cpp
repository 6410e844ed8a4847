/*
 * Prints DNS questions and records in readable form to the standard output. Both item functions
 * decode at the given position, print the fields and return the distance to the end of the item,
 * so a caller can step through a message by adding the result to its position. A record's data
 * goes to dumpRecordData, which picks a form by class and type and falls back to hex bytes.
 */
#include "qrtp/dns/DnsDump.h"

#include "base/text/ByteBuffer.h"
#include "qrtp/dns/DnsNameCodec.h"
#include "qrtp/dns/DnsQuestion.h"
#include "qrtp/dns/DnsRecord.h"
#include "qrtp/dns/DnsWire.h"

#include <cstdio>

namespace {

void dumpRecordData(const uint8_t* data, int length, int dataPosition, const DnsRecord& record) {
    const ByteBuffer& bytes = record.getData();
    if (bytes.getLength() == 0)
        return;
    // An address record whose data is not exactly 4 bytes long goes on to the hex dump, so a[0] to
    // a[3] stay inside the data.
    if (record.getClass() == DNS_CLASS_IN && record.getType() == DNS_TYPE_A && bytes.getLength() == 4) {
        const uint8_t* a = bytes.data();
        std::printf("    IP......: %u.%u.%u.%u\n", a[0], a[1], a[2], a[3]);
        return;
    }
    if (record.getClass() == DNS_CLASS_IN &&
        (record.getType() == DNS_TYPE_NS || record.getType() == DNS_TYPE_PTR)) {
        ByteBuffer name(32);
        // Reads from the whole message rather than the record's own bytes, because the name may
        // end in a compression pointer to an earlier offset. A malformed name throws here, after
        // the record's other fields have been printed.
        readDnsName(data, length, dataPosition, &name, 0);
        std::printf(record.getType() == DNS_TYPE_NS ? "    NS......: %s\n" : "    Name....: %s\n",
                    name.c_str());
        return;
    }
    std::printf("    Data....: ");
    for (int i = 0; i < bytes.getLength(); ++i)
        std::printf("%02X ", bytes.data()[i]);
    std::printf("\n");
}

} // namespace

int dumpDnsQuestion(const uint8_t* data, int length, int position) {
    DnsQuestion question;
    const int end = question.decode(data, length, position);
    std::printf("    Name.: %s\n", question.getName().c_str());
    std::printf("    Type.: 0x%04X\n", question.getType());
    std::printf("    Class: 0x%04X\n", question.getClass());
    return end - position;
}

int dumpDnsRecord(const uint8_t* data, int length, int position) {
    DnsRecord record;
    const int end = record.decode(data, length, position);
    std::printf("    Name....: %s\n", record.getName().c_str());
    std::printf("    Type....: 0x%04X\n", record.getType());
    std::printf("    Class...: 0x%04X\n", record.getClass());
    std::printf("    TTL.....: 0x%08X\n", record.getTimeToLive());
    std::printf("    Data len: 0x%04X\n", record.getDataLength());
    // end lies just after the data, so going back by the data length finds its start: a record
    // ending at 60 with 4 data bytes has them at 56.
    dumpRecordData(data, length, end - record.getDataLength(), record);
    return end - position;
}

void dumpDnsMessage(const uint8_t*, int) {}
