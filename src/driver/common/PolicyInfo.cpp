/*
 * Converts a policy record to and from its wire form by walking one shared list of field pointers,
 * so reading and writing cannot disagree on the order. The sixteen fields fill the first 64 bytes
 * and the rules follow. Parsing checks the fixed size, reads the fields, then holds the count
 * against the length.
 */
#include "driver/common/PolicyInfo.h"

#include "driver/common/LittleEndian.h"

#include <array>
#include <cstring>
#include <utility>

namespace {

// The record's fields in their order on the wire, four bytes each.
template <typename Record> auto fieldsOf(Record& record) {
    // The order here is the wire format, and the number of entries times four must equal
    // RULES_OFFSET. The pointers lead into the record, so they are valid only while it lives.
    return std::array{&record.protocol,          &record.remoteAddress,
                      &record.remotePort,        &record.localAddress,
                      &record.localPort,         &record.requestId,
                      &record.direction,         &record.processId,
                      &record.notControlled,     &record.decision,
                      &record.reserved,          &record.remoteRewriteAddress,
                      &record.remoteRewritePort, &record.localRewriteAddress,
                      &record.localRewritePort,  &record.ruleCount};
}

} // namespace

void PolicyInfo::write(uint8_t* out, std::span<const IPRangeRule> rules) const {
    // A copy takes the new count, since this method is const and a ruleCount that differs from the
    // rules passed in would make the length wrong for the reader.
    PolicyInfo counted = *this;
    counted.ruleCount = static_cast<uint32_t>(rules.size());
    uint8_t* field = out;
    for (const uint32_t* value : fieldsOf(std::as_const(counted))) {
        little_endian::put32(field, *value);
        field += 4;
    }
    // The room of the first rule stays zero when there is none.
    std::memset(out + RULES_OFFSET, 0, IPRangeRule::SIZE);
    // The first rule overwrites the zeroed room and later ones extend the record: three rules end
    // at 64 + 3 * 20 = 124 bytes.
    for (size_t index = 0; index < rules.size(); ++index)
        rules[index].write(out + RULES_OFFSET + index * IPRangeRule::SIZE);
}

PolicyInfo PolicyInfo::read(const uint8_t* in) {
    PolicyInfo record;
    const uint8_t* field = in;
    for (uint32_t* value : fieldsOf(record)) {
        *value = little_endian::get32(field);
        field += 4;
    }
    return record;
}

NTSTATUS PolicyInfo::parse(std::span<const uint8_t> in, PolicyInfo& record) {
    if (in.size() < SIZE)
        return STATUS_INFO_LENGTH_MISMATCH;
    const PolicyInfo read = PolicyInfo::read(in.data());
    // A count of 0 or 1 needs exactly 84 bytes and a count of 2 exactly 104, so 104 bytes with a
    // count of 0 fail.
    if (!lengthFits(in.size(), read.ruleCount))
        return STATUS_INFO_LENGTH_MISMATCH;
    // Assigned only after both checks, so a failed parse leaves the caller's record as it was.
    record = read;
    return STATUS_SUCCESS;
}
