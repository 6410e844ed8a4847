#pragma once

// One step of a walk through the driver's connection lists: the list and key, then from offset 8
// the connection as a PolicyInfo, whose request id, not-controlled and reserved fields are zero.
// Its rewrite pairs are nonzero exactly for a redirected connection (remote) and a rewritten local
// address; which side of the rewrite each pair holds differs between the two driver builds.
// In, a key with a new decision and rules for that connection; out, the next connection. 92 bytes;
// the first rule lies in its last 20, further rules follow it.

#include "driver/common/PolicyInfo.h"

#include <cstdint>
#include <span>

constexpr uint32_t CONNECTION_LIST_INCOMING_TCP = 1;
constexpr uint32_t CONNECTION_LIST_OUTGOING_TCP = 2;
constexpr uint32_t CONNECTION_LIST_INCOMING_UDP = 3;
constexpr uint32_t CONNECTION_LIST_OUTGOING_UDP = 4;

struct ConnectionInfo {
    static constexpr uint32_t SIZE = 92;
    static constexpr uint32_t RECORD_OFFSET = 8;
    static constexpr uint32_t RULES_OFFSET = RECORD_OFFSET + PolicyInfo::RULES_OFFSET;

    uint32_t selector = 0;
    uint32_t key = 0; // 0 starts a walk (in) or ends it (out)
    PolicyInfo connection;

    bool operator==(const ConnectionInfo&) const = default;

    // The length of a record with n rules, in 64 bits so that no count wraps it.
    static uint64_t lengthFor(uint64_t n) { return n > 1 ? RULES_OFFSET + n * IPRangeRule::SIZE : SIZE; }
    // At least 92 bytes; with more than one rule exactly as long as the count says.
    static bool lengthFits(uint64_t length, uint32_t n) {
        return length >= SIZE && n <= (length - RULES_OFFSET) / IPRangeRule::SIZE &&
               (n <= 1 || length == lengthFor(n));
    }

    // Writes lengthFor(rules.size()) bytes; the count written is that of rules.
    void write(uint8_t* out, std::span<const IPRangeRule> rules = {}) const;
    // Reads a request's input: STATUS_INFO_LENGTH_MISMATCH when its length does not fit its count.
    static NTSTATUS parse(std::span<const uint8_t> in, ConnectionInfo& record);
    // Reads the fields of a 92-byte record; its rules are read with rule().
    static ConnectionInfo read(const uint8_t* in);
    // Rule `index` of the record at `in`, whose length the caller has checked against its count.
    static IPRangeRule rule(const uint8_t* in, uint32_t index) {
        return PolicyInfo::rule(in + RECORD_OFFSET, index);
    }
};
