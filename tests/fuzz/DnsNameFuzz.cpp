// Names inside DNS messages: decoded at every offset of the input under the proxy's rules and the
// strict ones, compression pointers included, and written back as labels.
#include "FuzzSupport.h"

#include "base/ezo/Ezo.h"
#include "base/text/ByteBuffer.h"
#include "qrtp/dnsproxy/DnsName.h"
#include "qrtp/record/QRTPErrors.h"

namespace {

// A decoded name has no empty part, and is written as labels that decode to the same text.
void checkWriteBack(const std::string& text) {
    if (text.empty())
        return;
    FUZZ_CHECK(text.front() != '.' && text.back() != '.' && text.find("..") == std::string::npos);
    std::vector<uint8_t> labels(DNS_NAME_TEXT_LIMIT + 2);
    const size_t written = writeDnsLabels(text, labels.data(), labels.size());
    FUZZ_CHECK(written == text.size() + 2);
    labels.resize(written);
    std::string back;
    size_t end = 0;
    FUZZ_CHECK(decodeDnsName(labels.data(), labels.size(), 0, back, end));
    FUZZ_CHECK(back == text && end == written);
}

// The strict reader never loops and never reads outside the message; it fails only with 5060009.
void checkStrictName(const std::vector<uint8_t>& message, size_t offset) {
    ByteBuffer text(0);
    try {
        const int occupied =
            readDnsName(message.data(), static_cast<int>(message.size()), static_cast<int>(offset), &text, 0);
        FUZZ_CHECK(occupied > 0 && offset + static_cast<size_t>(occupied) <= message.size());
        FUZZ_CHECK(static_cast<size_t>(text.getLength()) <= DNS_NAME_TEXT_LIMIT);
    } catch (const Ezo& error) {
        FUZZ_CHECK(error.getCode() == qrtp::kInvalidDnsRecord);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> message(data, data + size);
    for (size_t offset = 0; offset < size && offset < 64; ++offset) {
        checkStrictName(message, offset);
        std::string text;
        size_t end = 0;
        if (!decodeDnsName(message.data(), size, offset, text, end))
            continue;
        FUZZ_CHECK(end > offset && end <= size);
        FUZZ_CHECK(text.size() <= DNS_NAME_TEXT_LIMIT && text.find('\0') == std::string::npos);
        checkWriteBack(text);
        FUZZ_CHECK(decodeNetbiosName(text).size() <= text.size() / 2);
    }
    // The input as text, into a buffer of a size it chooses.
    if (size == 0)
        return 0;
    const std::string text(message.begin() + 1, message.end());
    std::vector<uint8_t> out(message[0]);
    const size_t written = writeDnsLabels(text, out.data(), out.size());
    FUZZ_CHECK(written <= out.size() && (written == 0 || out[written - 1] == 0));
    return 0;
}
