#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testap {

// Record types the test Access Point reads or writes by number. Kept apart from the client's own
// list so that the two sides of the protocol stay independent.
namespace record {
constexpr uint8_t kData = 2;
constexpr uint8_t kAuthRequest = 3;
constexpr uint8_t kAuthChallenge = 4;
constexpr uint8_t kChannel = 5;
constexpr uint8_t kAck = 7;
constexpr uint8_t kAlert = 8;
constexpr uint8_t kPing = 9;
constexpr uint8_t kSsoRequest = 10;
constexpr uint8_t kSsoResponse = 11;
constexpr uint8_t kConnectRequest = 17;
constexpr uint8_t kDnsQuery = 19;
constexpr uint8_t kDnsResponse = 20;
constexpr uint8_t kKeepAlive = 21;
constexpr uint8_t kConfigRequest = 22;
constexpr uint8_t kResponse = 23;
constexpr uint8_t kConfigPart = 24;
constexpr uint8_t kFileRequest = 25;
constexpr uint8_t kFilePart = 26;
constexpr uint8_t kAcquireIp = 37;
constexpr uint8_t kOpenChannel = 40;
constexpr uint8_t kClose = 41;
constexpr uint8_t kConnect = 42;
constexpr uint8_t kCookies = 43;
constexpr uint8_t kLogoff = 44;
constexpr uint8_t kAuth45 = 45;
constexpr uint8_t kSyncRequest = 80;
constexpr uint8_t kSyncPart = 81;
constexpr uint8_t kSyncAck = 82;
} // namespace record

// Largest payload of one record: bare on channel 0, and inside a channel envelope.
constexpr size_t kMaxBarePayload = 16378;
constexpr size_t kMaxChannelPayload = 16373;
// The envelope head between the outer header and the inner payload: u16 channel, u8 type, u16 length.
constexpr size_t kEnvelopeHead = 5;
constexpr size_t kRecordHeader = 3;

// One record as it travels, without its framing.
struct ApRecord {
    uint16_t channel = 0;
    uint8_t type = 0;
    std::vector<uint8_t> payload;

    bool operator==(const ApRecord&) const = default;
};

} // namespace testap
