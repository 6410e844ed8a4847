/*
 * Turns a query into its answer inside the same buffer, adding a single record that carries the
 * given address. Both builders rely on the offsets that DnsQueryQuestion::read stored, and rewrite
 * the header only once the record is known to fit.
 */
#include "qrtp/dnsproxy/DnsLocalAnswer.h"

#include "qrtp/dnsproxy/DnsName.h"
#include "qrtp/dnsproxy/DnsQueryHeader.h"

#include <cstring>

namespace {

constexpr uint8_t kAuthoritativeAnswer = 0x84; // QR and AA, RD clear
constexpr uint32_t kAddressTtlSeconds = 10;
constexpr uint16_t kNetbiosFlags = 0x6000;
constexpr size_t kAddressRecordTail = 14; // type, class, TTL, length, address
constexpr size_t kNetbiosRecordTail = 16; // type, class, TTL, length, flags, address

void writeAnswerHeader(uint8_t* message, uint16_t questions) {
    // Starting at byte 2 keeps the query's id, by which the client matches the answer; the zeroing
    // also clears the authority and additional counts.
    std::memset(message + 2, 0, DNS_HEADER_SIZE - 2);
    message[2] = kAuthoritativeAnswer;
    writeDnsUInt16(message + 4, questions);
    writeDnsUInt16(message + 6, 1);
}

} // namespace

size_t buildDnsAddressAnswer(uint8_t* message, size_t capacity, const DnsQueryQuestion& question,
                             uint32_t address) {
    size_t position = question.needed;
    // Also keeps the unsigned subtraction below from wrapping.
    if (position >= capacity)
        return 0;
    // The name is repeated in full, not as a pointer: "a.bc" takes 6 bytes, making a 20-byte
    // record.
    const size_t labels = writeDnsLabels(question.name, message + position, capacity - position);
    if (labels == 0 || capacity - position - labels < kAddressRecordTail)
        return 0;
    writeAnswerHeader(message, 1);
    position += labels;
    writeDnsUInt16(message + position, DnsQueryQuestion::TYPE_A);
    writeDnsUInt16(message + position + 2, DnsQueryQuestion::CLASS_IN);
    writeDnsUInt32(message + position + 4, kAddressTtlSeconds);
    writeDnsUInt16(message + position + 8, 4);
    // Already in network order, so its bytes are copied as they lie.
    std::memcpy(message + position + 10, &address, 4);
    return position + kAddressRecordTail;
}

size_t buildNetbiosAnswer(uint8_t* message, size_t capacity, const DnsQueryQuestion& question,
                          uint32_t address) {
    // The record begins over the question's type and class, which is why the header then counts 0
    // questions.
    const size_t position = question.nameEnd;
    if (position > capacity || capacity - position < kNetbiosRecordTail)
        return 0;
    writeAnswerHeader(message, 0);
    writeDnsUInt16(message + position, DnsQueryQuestion::TYPE_NB);
    writeDnsUInt16(message + position + 2, DnsQueryQuestion::CLASS_IN);
    writeDnsUInt32(message + position + 4, 0);
    writeDnsUInt16(message + position + 8, 6);
    writeDnsUInt16(message + position + 10, kNetbiosFlags);
    std::memcpy(message + position + 12, &address, 4);
    return position + kNetbiosRecordTail;
}
