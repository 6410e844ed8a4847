// DNS messages through the one DNS codec: decoded whole and written back (as the registration
// reads replies and writes requests), and read as a query a local program sends to the proxy, with
// the answers the proxy builds in place of it in its receive buffer.
#include "FuzzSupport.h"

#include "base/ezo/Ezo.h"
#include "base/text/ByteBuffer.h"
#include "qrtp/dns/DnsMessage.h"
#include "qrtp/dnsproxy/DnsLocalAnswer.h"
#include "qrtp/dnsproxy/DnsName.h"
#include "qrtp/dnsproxy/DnsQueryHeader.h"
#include "qrtp/dnsproxy/DnsQueryQuestion.h"
#include "qrtp/record/QRTPErrors.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kAddress = 0x0100007f;

// The query in a buffer of exactly capacity bytes (at least the query's length).
std::vector<uint8_t> inBuffer(const std::vector<uint8_t>& query, size_t capacity) {
    std::vector<uint8_t> buffer(query);
    // Growing appends zeros and keeps the query's bytes in front, which is why the capacity must
    // not be below its length.
    buffer.resize(capacity);
    return buffer;
}

// Builds both kinds of answer over a copy of the query, as the proxy does in its receive buffer. A
// length of 0 means no answer was built and is accepted; any other length must stay within the
// capacity.
void checkAnswers(const std::vector<uint8_t>& query, const DnsQueryQuestion& question, size_t capacity) {
    std::vector<uint8_t> buffer = inBuffer(query, capacity);
    const size_t address = buildDnsAddressAnswer(buffer.data(), capacity, question, kAddress);
    FUZZ_CHECK(address == 0 || (address > question.needed && address <= capacity));
    if (address != 0) {
        // Bytes 6 and 7 of a DNS header hold the answer count. The result must also no longer pass
        // as a query.
        FUZZ_CHECK(readDnsUInt16(buffer.data() + 6) == 1 && !isStandardDnsQuery(buffer.data(), address));
        std::string name;
        size_t end = 0;
        FUZZ_CHECK(decodeDnsName(buffer.data(), address, question.needed, name, end));
        // The answer record starts right after the question. Behind its name come type (2), class
        // (2), time to live (4), data length (2) and an IPv4 address (4), 14 bytes in all.
        FUZZ_CHECK(end + 14 == address);
    }
    // The first builder wrote into the buffer, so the second needs a fresh copy.
    buffer = inBuffer(query, capacity);
    const size_t netbios = buildNetbiosAnswer(buffer.data(), capacity, question, kAddress);
    // This length counts from the end of the name, not of the question: with nameEnd 46, needed is
    // 50 and the answer ends at 62.
    FUZZ_CHECK(netbios == 0 || (netbios == question.nameEnd + 16 && netbios <= capacity));
}

// A decoded name never has an empty part, so it writes back as the same name.
bool hasEmptyPart(const std::string& name) {
    // An empty name passes, as it has no parts at all; ".a", "a." and "a..b" are caught.
    return !name.empty() &&
           (name.front() == '.' || name.back() == '.' || name.find("..") != std::string::npos);
}

template <typename Item>
void checkSameItems(const std::vector<std::unique_ptr<Item>>& a,
                    const std::vector<std::unique_ptr<Item>>& b) {
    // Equal sizes have to be established first, since the loop indexes both lists by the first
    // one's size.
    FUZZ_CHECK(a.size() == b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        FUZZ_CHECK(a[i]->getType() == b[i]->getType() && a[i]->getClass() == b[i]->getClass());
        FUZZ_CHECK(!hasEmptyPart(a[i]->getName()) && a[i]->getName() == b[i]->getName());
    }
}

void checkSameRecords(const std::vector<std::unique_ptr<DnsRecord>>& a,
                      const std::vector<std::unique_ptr<DnsRecord>>& b) {
    checkSameItems(a, b);
    for (size_t i = 0; i < a.size(); ++i) {
        const ByteBuffer& data = a[i]->getData();
        FUZZ_CHECK(a[i]->getTimeToLive() == b[i]->getTimeToLive() &&
                   a[i]->getDataLength() == b[i]->getDataLength());
        FUZZ_CHECK(data.getLength() == b[i]->getData().getLength());
        // Empty data skips memcmp, which requires valid pointers even for a length of 0.
        FUZZ_CHECK(data.getLength() == 0 ||
                   std::memcmp(data.data(), b[i]->getData().data(), data.getLength()) == 0);
    }
}

// Whatever decodes is written back uncompressed and decodes again to the same message; whatever
// does not fails with the codec's one error.
void checkMessageCodec(const std::vector<uint8_t>& wire) {
    DnsMessage message;
    try {
        message.decode(wire.data(), static_cast<int>(wire.size()));
    } catch (const Ezo& error) {
        // Any other code fails the check, and an exception of another type leaves the function and
        // ends the run.
        FUZZ_CHECK(error.getCode() == qrtp::kInvalidDnsRecord);
        return;
    }
    const DnsHeader& header = *message.header();
    // The counts in the header must match the items actually decoded, section by section.
    FUZZ_CHECK(header.questionCount == message.questions().size() &&
               header.answerCount == message.answers().size() &&
               header.authorityCount == message.authorities().size() &&
               header.additionalCount == message.additionals().size());
    ByteBuffer out(0);
    message.encode(out);
    DnsMessage again;
    // Outside the try block on purpose: an error when reading back the codec's own output must
    // surface as a failure, not count as a rejected input.
    again.decode(out.data(), out.getLength());
    FUZZ_CHECK(again.header()->id == header.id && again.header()->flags == header.flags);
    checkSameItems(message.questions(), again.questions());
    checkSameRecords(message.answers(), again.answers());
    checkSameRecords(message.authorities(), again.authorities());
    checkSameRecords(message.additionals(), again.additionals());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    // Spare room behind the query, so that answers are tried both where they fit and where they do
    // not. FuzzedDataProvider takes integers from the end of the input, so the query is the
    // input's front part.
    const size_t extra = input.ConsumeIntegralInRange<size_t>(0, 300);
    const std::vector<uint8_t> query = input.ConsumeRemainingBytes<uint8_t>();
    checkMessageCodec(query);
    const bool standard = isStandardDnsQuery(query.data(), query.size());
    DnsQueryQuestion question;
    const DnsQueryQuestion::Read read = question.read(query.data(), query.size());
    // Anything that is not a standard query must yield NoName; a standard one may give any result.
    FUZZ_CHECK(standard || read == DnsQueryQuestion::Read::NoName);
    if (read == DnsQueryQuestion::Read::NoName)
        return 0;
    FUZZ_CHECK(!question.name.empty() && question.name.size() <= DNS_NAME_TEXT_LIMIT);
    // The 4 bytes are the question's type and class. For the name "a.b" after the 12-byte header,
    // the labels take 5 bytes, so nameEnd is 17 and needed is 21.
    FUZZ_CHECK(question.nameEnd > DNS_HEADER_SIZE && question.needed == question.nameEnd + 4);
    // The name was read but the message stops before the type and class end, so this returns
    // before they are read below.
    if (read == DnsQueryQuestion::Read::Incomplete) {
        FUZZ_CHECK(question.needed > query.size());
        return 0;
    }
    FUZZ_CHECK(question.needed <= query.size());
    FUZZ_CHECK(question.type == readDnsUInt16(query.data() + question.nameEnd));
    // The NetBIOS encoding spends two characters on each byte, so the decoded name is at most half
    // as long.
    FUZZ_CHECK(decodeNetbiosName(question.name).size() <= question.name.size() / 2);
    checkAnswers(query, question, query.size() + extra);
    // Works on a copy so that the message id can be compared with the untouched query.
    std::vector<uint8_t> relayed(query);
    clearDnsAuthorityFlags(relayed.data());
    // These bits are the authoritative-answer flag in byte 2 and the recursion-available flag in
    // byte 3; clearing them must leave the id in bytes 0 and 1 alone.
    FUZZ_CHECK((relayed[2] & 0x04) == 0 && (relayed[3] & 0x80) == 0 &&
               dnsMessageId(relayed.data()) == dnsMessageId(query.data()));
    return 0;
}
