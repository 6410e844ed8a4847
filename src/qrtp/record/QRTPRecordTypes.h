#pragma once

#include <cstdint>

// Record types of the QRTP wire format. "in" records come from the Access Point, "out" records go
// to it; the payload of each is described where it is built or parsed.
constexpr uint8_t QRTP_RECORD_DATA = 2; // the only type whose payload may continue over several records
constexpr uint8_t QRTP_RECORD_AUTH_REQUEST = 3;
constexpr uint8_t QRTP_RECORD_AUTH_CHALLENGE = 4; // in: a challenge; out: the answer (empty = cancelled)
constexpr uint8_t QRTP_RECORD_CHANNEL = 5;        // the envelope of every record of a channel other than 0
constexpr uint8_t QRTP_RECORD_ACK = 7;
constexpr uint8_t QRTP_RECORD_ALERT = 8;
constexpr uint8_t QRTP_RECORD_PING = 9;
constexpr uint8_t QRTP_RECORD_SSO_REQUEST = 10;
constexpr uint8_t QRTP_RECORD_SSO_RESPONSE = 11;
constexpr uint8_t QRTP_RECORD_CONNECT_REQUEST = 17;
constexpr uint8_t QRTP_RECORD_DNS_QUERY = 19;
constexpr uint8_t QRTP_RECORD_DNS_RESPONSE = 20;
constexpr uint8_t QRTP_RECORD_KEEP_ALIVE = 21;
constexpr uint8_t QRTP_RECORD_CONFIG_REQUEST = 22;
constexpr uint8_t QRTP_RECORD_RESPONSE = 23;
constexpr uint8_t QRTP_RECORD_CONFIG_PART = 24;
constexpr uint8_t QRTP_RECORD_FILE_REQUEST = 25;
constexpr uint8_t QRTP_RECORD_FILE_PART = 26;
constexpr uint8_t QRTP_RECORD_ACQUIRE_IP = 37;
constexpr uint8_t QRTP_RECORD_ACQUIRE_IP_REPLY = 38;
constexpr uint8_t QRTP_RECORD_RELEASE_IP = 39;
constexpr uint8_t QRTP_RECORD_OPEN_CHANNEL = 40;
constexpr uint8_t QRTP_RECORD_CLOSE = 41;
constexpr uint8_t QRTP_RECORD_CONNECT = 42;
constexpr uint8_t QRTP_RECORD_COOKIES = 43;
constexpr uint8_t QRTP_RECORD_LOGOFF = 44;
constexpr uint8_t QRTP_RECORD_AUTH_45 = 45; // queued like an authentication record, never read
constexpr uint8_t QRTP_RECORD_SYNC_REQUEST = 80;
constexpr uint8_t QRTP_RECORD_SYNC_PART = 81;
constexpr uint8_t QRTP_RECORD_SYNC_ACK = 82;
