#pragma once

#include "qrtp/dns/DnsHeader.h"
#include "qrtp/dns/DnsQuestion.h"
#include "qrtp/dns/DnsRecord.h"

#include <cstdint>
#include <memory>
#include <vector>

class ByteBuffer;

// A DNS message (RFC 1035; an UPDATE of RFC 2136 uses the same four sections as zone,
// prerequisites, updates and additionals). The header's counts always equal the list sizes.
// Names are written without compression.
class DnsMessage {
public:
    DnsMessage() = default;
    DnsMessage(uint16_t id, uint16_t flags);
    DnsMessage(const DnsMessage&) = delete;
    DnsMessage& operator=(const DnsMessage&) = delete;

    void addQuestion(std::unique_ptr<DnsQuestion> question);
    void addAnswer(std::unique_ptr<DnsRecord> record);
    void addAuthority(std::unique_ptr<DnsRecord> record);
    void addAdditional(std::unique_ptr<DnsRecord> record);

    // Appends the wire form; a message without a header gets an all-zero one.
    void encode(ByteBuffer& out) const;
    // Replaces the contents with the datagram's; throws Ezo 5060009, keeping what was read before
    // the fault.
    void decode(const uint8_t* data, int length);

    const DnsHeader* header() const { return head.get(); }
    const std::vector<std::unique_ptr<DnsQuestion>>& questions() const { return questionList; }
    const std::vector<std::unique_ptr<DnsRecord>>& answers() const { return answerList; }
    const std::vector<std::unique_ptr<DnsRecord>>& authorities() const { return authorityList; }
    const std::vector<std::unique_ptr<DnsRecord>>& additionals() const { return additionalList; }

private:
    DnsHeader& ensureHeader();
    int decodeRecords(const uint8_t* data, int length, int position, int count,
                      void (DnsMessage::*add)(std::unique_ptr<DnsRecord>));

    std::unique_ptr<DnsHeader> head;
    std::vector<std::unique_ptr<DnsQuestion>> questionList;
    std::vector<std::unique_ptr<DnsRecord>> answerList;
    std::vector<std::unique_ptr<DnsRecord>> authorityList;
    std::vector<std::unique_ptr<DnsRecord>> additionalList;
};
