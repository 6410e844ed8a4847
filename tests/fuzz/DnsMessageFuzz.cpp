// A DNS query as a local program sends it to the proxy: its header and first question, and the
// answers the proxy builds in place of it in its receive buffer.
#include "FuzzSupport.h"

#include "qrtp/DnsLocalAnswer.h"
#include "qrtp/DnsMessage.h"
#include "qrtp/DnsName.h"
#include "qrtp/DnsQuestion.h"

namespace {

constexpr uint32_t kAddress = 0x0100007f;

// The query in a buffer of exactly capacity bytes (at least the query's length).
std::vector<uint8_t> inBuffer(const std::vector<uint8_t>& query, size_t capacity) {
    std::vector<uint8_t> buffer(query);
    buffer.resize(capacity);
    return buffer;
}

void checkAnswers(const std::vector<uint8_t>& query, const DnsQuestion& question, size_t capacity) {
    std::vector<uint8_t> buffer = inBuffer(query, capacity);
    const size_t address = buildDnsAddressAnswer(buffer.data(), capacity, question, kAddress);
    FUZZ_CHECK(address == 0 || (address > question.needed && address <= capacity));
    if (address != 0) {
        FUZZ_CHECK(readDnsUInt16(buffer.data() + 6) == 1 && !isStandardDnsQuery(buffer.data(), address));
        std::string name;
        size_t end = 0;
        FUZZ_CHECK(decodeDnsName(buffer.data(), address, question.needed, name, end));
        FUZZ_CHECK(end + 14 == address);
    }
    buffer = inBuffer(query, capacity);
    const size_t netbios = buildNetbiosAnswer(buffer.data(), capacity, question, kAddress);
    FUZZ_CHECK(netbios == 0 || (netbios == question.nameEnd + 16 && netbios <= capacity));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const size_t extra = input.ConsumeIntegralInRange<size_t>(0, 300);
    const std::vector<uint8_t> query = input.ConsumeRemainingBytes<uint8_t>();
    const bool standard = isStandardDnsQuery(query.data(), query.size());
    DnsQuestion question;
    const DnsQuestion::Read read = question.read(query.data(), query.size());
    FUZZ_CHECK(standard || read == DnsQuestion::Read::NoName);
    if (read == DnsQuestion::Read::NoName)
        return 0;
    FUZZ_CHECK(!question.name.empty() && question.name.size() <= DNS_NAME_TEXT_LIMIT);
    FUZZ_CHECK(question.nameEnd > DNS_HEADER_SIZE && question.needed == question.nameEnd + 4);
    if (read == DnsQuestion::Read::Incomplete) {
        FUZZ_CHECK(question.needed > query.size());
        return 0;
    }
    FUZZ_CHECK(question.needed <= query.size());
    FUZZ_CHECK(question.type == readDnsUInt16(query.data() + question.nameEnd));
    FUZZ_CHECK(decodeNetbiosName(question.name).size() <= question.name.size() / 2);
    checkAnswers(query, question, query.size() + extra);
    std::vector<uint8_t> relayed(query);
    clearDnsAuthorityFlags(relayed.data());
    FUZZ_CHECK((relayed[2] & 0x04) == 0 && (relayed[3] & 0x80) == 0 &&
               dnsMessageId(relayed.data()) == dnsMessageId(query.data()));
    return 0;
}
