// The driver's control records: whatever bytes a control request carries, every reader stays
// inside them, refuses a count its length cannot hold, and a record written back from what it
// read reads back equal.
#include "FuzzSupport.h"

#include "driver/common/ActivateRequest.h"
#include "driver/common/AddressMapping.h"
#include "driver/common/ConnectionInfo.h"
#include "driver/common/ControlRequestLengths.h"
#include "driver/common/DriverIoctlProtocol.h"
#include "driver/common/EndpointAddress.h"
#include "driver/common/ExceptionRange.h"
#include "driver/common/IPRangeRuleEvaluation.h"
#include "driver/common/LittleEndian.h"
#include "driver/common/PolicyInfo.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>
#include <vector>

namespace {

// Records whose every byte is a field write back to the very bytes they were read from.
template <typename Record> void checkFixedRecord(std::span<const uint8_t> in) {
    if (in.size() < Record::SIZE)
        return;
    uint8_t out[Record::SIZE];
    Record::read(in.data()).write(out);
    FUZZ_CHECK(std::memcmp(out, in.data(), Record::SIZE) == 0);
}

uint32_t ruleCountOf(const PolicyInfo& record) {
    return record.ruleCount;
}
uint32_t ruleCountOf(const ConnectionInfo& record) {
    return record.connection.ruleCount;
}

// A record with rules: parse, write back with the rules read, parse again.
template <typename Record> void checkRecordWithRules(std::span<const uint8_t> in) {
    Record record;
    if (Record::parse(in, record) != STATUS_SUCCESS)
        return;
    const uint32_t count = ruleCountOf(record);
    FUZZ_CHECK(Record::lengthFor(count) <= in.size());
    std::vector<IPRangeRule> rules;
    for (uint32_t index = 0; index < count; ++index)
        rules.push_back(Record::rule(in.data(), index));
    std::vector<uint8_t> out(Record::lengthFor(rules.size()));
    record.write(out.data(), rules);
    Record again;
    FUZZ_CHECK(Record::parse(out, again) == STATUS_SUCCESS);
    FUZZ_CHECK(again == record);
    for (uint32_t index = 0; index < count; ++index)
        FUZZ_CHECK(Record::rule(out.data(), index) == rules[index]);
}

void checkActivateRequest(std::span<const uint8_t> in, bool caller32) {
    ActivateRequest request;
    if (ActivateRequest::parse(in, caller32, request) != STATUS_SUCCESS)
        return;
    FUZZ_CHECK(ActivateRequest::lengthFor(request.rangeCount, caller32) <= in.size());
    std::vector<ExceptionRange> ranges;
    for (uint32_t index = 0; index < request.rangeCount; ++index)
        ranges.push_back(ActivateRequest::range(in.data(), caller32, index));
    // Padded to the minimum, as a caller with few ranges would send it.
    std::vector<uint8_t> out(
        std::max<uint64_t>(ActivateRequest::lengthFor(ranges.size(), caller32), ActivateRequest::MIN_LENGTH));
    request.write(out.data(), ranges, caller32);
    ActivateRequest again;
    FUZZ_CHECK(ActivateRequest::parse(out, caller32, again) == STATUS_SUCCESS);
    FUZZ_CHECK(again == request);
    for (uint32_t index = 0; index < request.rangeCount; ++index)
        FUZZ_CHECK(ActivateRequest::range(out.data(), caller32, index) == ranges[index]);
}

// A whole request: code, caller flag and output length from the first bytes, the rest its input.
void checkRequestLengths(std::span<const uint8_t> data) {
    if (data.size() < 3)
        return;
    const uint32_t code = ZOCLIENT_CONTROL_CODES[data[0] % std::size(ZOCLIENT_CONTROL_CODES)];
    const bool caller32 = data[1] & 1;
    const uint32_t outputLength = data[2];
    const std::span<const uint8_t> input = data.subspan(3);
    const ControlAnswers& answers = data[1] & 2 ? WFP_CONTROL_ANSWERS : TDI_CONTROL_ANSWERS;
    const bool fits = control_request_lengths_fit(code, input, outputLength, caller32, answers);
    PolicyInfo policy;
    ConnectionInfo connection;
    ActivateRequest activation;
    if (code == IOCTL_CMD_SET_POLICY)
        FUZZ_CHECK(fits == (PolicyInfo::parse(input, policy) == STATUS_SUCCESS));
    if (code == IOCTL_CMD_ENUM_CONNECTIONS && fits)
        FUZZ_CHECK(ConnectionInfo::parse(input, connection) == STATUS_SUCCESS);
    if (code == IOCTL_CMD_ACTIVATE_DRIVER)
        FUZZ_CHECK(fits == (ActivateRequest::parse(input, caller32, activation) == STATUS_SUCCESS));
}

// The first four bytes are the peer, the rest a list of rules.
void checkRuleEvaluation(std::span<const uint8_t> data) {
    if (data.size() < 4)
        return;
    const uint32_t peer = little_endian::get32(data.data());
    std::vector<IPRangeRule> rules;
    bool anyCovers = false;
    for (size_t offset = 4; offset + IPRangeRule::SIZE <= data.size(); offset += IPRangeRule::SIZE) {
        rules.push_back(IPRangeRule::read(data.data() + offset));
        anyCovers = anyCovers || rules.back().covers(peer);
    }
    const uint32_t decision = evaluate_ip_range_rules(rules, peer);
    FUZZ_CHECK(decision == POLICY_DECISION_ACCEPT || decision == POLICY_DECISION_REJECT);
    FUZZ_CHECK(anyCovers || decision == POLICY_DECISION_ACCEPT);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> in(data, size);
    checkFixedRecord<EndpointAddress>(in);
    checkFixedRecord<AddressMapping>(in);
    checkFixedRecord<ExceptionRange>(in);
    checkFixedRecord<IPRangeRule>(in);
    checkRecordWithRules<PolicyInfo>(in);
    checkRecordWithRules<ConnectionInfo>(in);
    checkActivateRequest(in, true);
    checkActivateRequest(in, false);
    checkRequestLengths(in);
    checkRuleEvaluation(in);
    return 0;
}
