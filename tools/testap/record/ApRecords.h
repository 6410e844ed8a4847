#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testap {

// Payloads of the records the test Access Point sends, and the reading of the string lists the
// client sends back. Every string is NUL-terminated unless a builder says it is faulty.
using NameValues = std::vector<std::pair<std::string, std::string>>;

// OPEN_CHANNEL 40: the Access Point offers the client a flow. Addresses are a.b.c.d as
// 0xaabbccdd (sent as the bytes a b c d).
struct ChannelOffer {
    static constexpr uint8_t kTcp = 1;
    static constexpr uint8_t kUdp = 2;
    uint8_t protocol = kTcp;
    uint16_t clientPort = 0;
    uint16_t internalPort = 0;
    uint32_t clientAddress = 0;
    uint32_t internalAddress = 0;
    std::string resourceId;
    std::string displayName;
};
std::vector<uint8_t> openChannelPayload(const ChannelOffer& offer);

// COOKIES 43 on channel 0: name\0 value\0 per pair.
std::vector<uint8_t> cookiesPayload(const NameValues& cookies);
// The same without the last NUL, which a client must not read past.
std::vector<uint8_t> unterminatedCookiesPayload(const NameValues& cookies);

// AUTH_REQUEST 3: u8 count, u8 pre-selected index, then mechanism-id\0 label\0 per mechanism.
std::vector<uint8_t> authRequestPayload(uint8_t preselected, const NameValues& mechanisms);
// AUTH_CHALLENGE 4: mechanism\0, then name\0 value\0 per pair.
std::vector<uint8_t> authChallengePayload(const std::string& mechanism, const NameValues& pairs);

// SSO_REQUEST 10: title\0, then u8 flags, name\0, value\0 per field.
struct SsoField {
    static constexpr uint8_t kReadOnly = 0x02;
    uint8_t flags = 0;
    std::string name;
    std::string value;
};
std::vector<uint8_t> ssoRequestPayload(const std::string& title, const std::vector<SsoField>& fields);

// ALERT 8: u32 code, then "CODE message key=value,key=value" and a NUL. The text is left out when
// message and details are both empty.
std::vector<uint8_t> alertPayload(uint32_t code, const std::string& message, const NameValues& details = {});
// Shorter than the code: a faulty alert.
std::vector<uint8_t> shortAlertPayload();

// The NUL-terminated strings of a payload in order; trailing bytes without a NUL count as a last
// string, and *terminated (when given) tells whether there were none.
std::vector<std::string> payloadStrings(const std::vector<uint8_t>& payload, bool* terminated = nullptr);

} // namespace testap
