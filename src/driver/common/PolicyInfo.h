#pragma once

// The record of one held connection or flow: what the driver hands its controller (request id,
// endpoints, direction, process) and what the controller answers (decision, rewrites, rules).
// 84 bytes; the first rule lies in its last 20, further rules follow it.

#include "driver/common/IPRangeRule.h"
#include "driver/common/NtStatus.h"

#include <cstdint>
#include <span>

constexpr uint32_t POLICY_PROTOCOL_TCP = 6;
constexpr uint32_t POLICY_PROTOCOL_UDP = 17;
constexpr uint32_t POLICY_DIRECTION_INCOMING = 1;
constexpr uint32_t POLICY_DIRECTION_OUTGOING = 2;
constexpr uint32_t POLICY_DECISION_ACCEPT = 1;
constexpr uint32_t POLICY_DECISION_REJECT = 2;

struct PolicyInfo {
    static constexpr uint32_t SIZE = 84;
    static constexpr uint32_t RULES_OFFSET = 64;

    uint32_t protocol = 0;
    uint32_t remoteAddress = 0; // IPv4 addresses and ports in host order
    uint32_t remotePort = 0;
    uint32_t localAddress = 0;
    uint32_t localPort = 0;
    uint32_t requestId = 0;
    uint32_t direction = 0;
    uint32_t processId = 0;
    uint32_t notControlled = 0;
    uint32_t decision = 0;
    uint32_t reserved = 0;
    uint32_t remoteRewriteAddress = 0;
    uint32_t remoteRewritePort = 0;
    uint32_t localRewriteAddress = 0;
    uint32_t localRewritePort = 0;
    uint32_t ruleCount = 0;

    bool operator==(const PolicyInfo&) const = default;
    // A rewrite takes effect only when both its address and its port are set.
    bool rewritesRemote() const { return remoteRewriteAddress != 0 && remoteRewritePort != 0; }
    bool rewritesLocal() const { return localRewriteAddress != 0 && localRewritePort != 0; }

    // The length of a record with n rules, in 64 bits so that no count wraps it.
    static uint64_t lengthFor(uint64_t n) { return n > 1 ? RULES_OFFSET + n * IPRangeRule::SIZE : SIZE; }
    // An answer must be exactly as long as its count of rules says.
    static bool lengthFits(uint64_t length, uint32_t n) {
        return length >= SIZE && n <= (length - RULES_OFFSET) / IPRangeRule::SIZE && length == lengthFor(n);
    }

    // Writes lengthFor(rules.size()) bytes; the count written is that of rules, not ruleCount.
    void write(uint8_t* out, std::span<const IPRangeRule> rules = {}) const;
    // Reads a request's input: STATUS_INFO_LENGTH_MISMATCH when its length does not fit its count.
    static NTSTATUS parse(std::span<const uint8_t> in, PolicyInfo& record);
    // Reads the fields of an 84-byte record; its rules are read with rule().
    static PolicyInfo read(const uint8_t* in);
    // Rule `index` of the record at `in`, whose length the caller has checked against its count.
    static IPRangeRule rule(const uint8_t* in, uint32_t index) {
        return IPRangeRule::read(in + RULES_OFFSET + uint64_t{index} * IPRangeRule::SIZE);
    }
};
