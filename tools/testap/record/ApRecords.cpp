/*
 * Converts between record payload bytes and the values a test works with. The builders chain calls
 * on a PayloadBuilder, which appends fields in call order, so the order of the calls is the wire
 * layout; take() then moves the bytes out. payloadStrings() goes the other way for lists of
 * strings. Nothing here adds a record header or checks a payload against the size limits.
 */
#include "testap/record/ApRecords.h"

#include "qrtp/record/QRTPWriter.h"

#include <array>
#include <cstddef>

namespace testap {

namespace {

// Builds a payload with the client's own writer, sized to what is written.
class PayloadBuilder {
public:
    PayloadBuilder& u8(uint8_t value) {
        bytes.push_back(value);
        return *this;
    }
    PayloadBuilder& u16(uint16_t value) {
        return fixed(2, [value](QRTPWriter& w) { w.writeUInt16(value); });
    }
    PayloadBuilder& u32(uint32_t value) {
        return fixed(4, [value](QRTPWriter& w) { w.writeUInt32(value); });
    }
    // A NUL inside value would read back as the end of the string and split it in two.
    PayloadBuilder& text(const std::string& value) {
        bytes.insert(bytes.end(), value.begin(), value.end());
        bytes.push_back(0);
        return *this;
    }
    PayloadBuilder& pairs(const NameValues& values) {
        for (const auto& [name, value] : values)
            text(name).text(value);
        return *this;
    }
    std::vector<uint8_t> take() { return std::move(bytes); }

private:
    // Writes the integer to a scratch field first, because the writer works on a fixed buffer
    // while bytes grows. size must not exceed the 4 bytes of field.
    template <typename Write> PayloadBuilder& fixed(size_t size, Write write) {
        std::array<uint8_t, 4> field{};
        QRTPWriter writer(field.data(), static_cast<uint32_t>(size));
        write(writer);
        bytes.insert(bytes.end(), field.begin(), field.begin() + static_cast<std::ptrdiff_t>(size));
        return *this;
    }

    std::vector<uint8_t> bytes;
};

} // namespace

std::vector<uint8_t> openChannelPayload(const ChannelOffer& offer) {
    return PayloadBuilder()
        .u8(offer.protocol)
        .u16(offer.clientPort)
        .u16(offer.internalPort)
        .u8(4)
        .u32(offer.clientAddress)
        .u32(offer.internalAddress)
        .text(offer.resourceId)
        .text(offer.displayName)
        .take();
}

std::vector<uint8_t> cookiesPayload(const NameValues& cookies) {
    return PayloadBuilder().pairs(cookies).take();
}

std::vector<uint8_t> unterminatedCookiesPayload(const NameValues& cookies) {
    std::vector<uint8_t> bytes = cookiesPayload(cookies);
    // An empty cookie list leaves no NUL to remove, and pop_back() on an empty vector is
    // undefined.
    if (!bytes.empty())
        bytes.pop_back();
    return bytes;
}

std::vector<uint8_t> authRequestPayload(uint8_t preselected, const NameValues& mechanisms) {
    return PayloadBuilder()
        .u8(static_cast<uint8_t>(mechanisms.size()))
        .u8(preselected)
        .pairs(mechanisms)
        .take();
}

std::vector<uint8_t> authChallengePayload(const std::string& mechanism, const NameValues& pairs) {
    return PayloadBuilder().text(mechanism).pairs(pairs).take();
}

std::vector<uint8_t> ssoRequestPayload(const std::string& title, const std::vector<SsoField>& fields) {
    PayloadBuilder builder;
    builder.text(title);
    for (const SsoField& field : fields)
        builder.u8(field.flags).text(field.name).text(field.value);
    return builder.take();
}

std::vector<uint8_t> alertPayload(uint32_t code, const std::string& message, const NameValues& details) {
    PayloadBuilder builder;
    builder.u32(code);
    if (message.empty() && details.empty())
        return builder.take();
    // Code 7, message "no" and details a=1 and b=2 give "7 no a=1,b=2": the first detail follows a
    // space, later ones a comma.
    std::string text = std::to_string(code) + " " + message;
    const char* separator = " ";
    for (const auto& [key, value] : details) {
        text += separator + key + "=" + value;
        separator = ",";
    }
    return builder.text(text).take();
}

std::vector<uint8_t> shortAlertPayload() {
    return {0x00, 0x0F, 0x42};
}

// The bytes a NUL b give "a" and "b" with *terminated false; a NUL NUL gives "a" and an empty
// string with true. An empty payload gives no strings and true.
std::vector<std::string> payloadStrings(const std::vector<uint8_t>& payload, bool* terminated) {
    std::vector<std::string> strings;
    size_t begin = 0;
    while (begin < payload.size()) {
        size_t end = begin;
        while (end < payload.size() && payload[end] != 0)
            ++end;
        strings.emplace_back(payload.begin() + static_cast<std::ptrdiff_t>(begin),
                             payload.begin() + static_cast<std::ptrdiff_t>(end));
        if (end == payload.size()) {
            if (terminated != nullptr)
                *terminated = false;
            return strings;
        }
        // Steps over the NUL. If that was the last byte, the loop ends here and adds no empty
        // string.
        begin = end + 1;
    }
    if (terminated != nullptr)
        *terminated = true;
    return strings;
}

} // namespace testap
