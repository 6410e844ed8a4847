/*
 * Puts an 8-byte prefix of list and key before a PolicyInfo record and leaves the inner fields and
 * rules to PolicyInfo's own code.
 */
#include "driver/common/ConnectionInfo.h"

#include "driver/common/LittleEndian.h"

void ConnectionInfo::write(uint8_t* out, std::span<const IPRangeRule> rules) const {
    little_endian::put32(out, selector);
    little_endian::put32(out + 4, key);
    connection.write(out + RECORD_OFFSET, rules);
}

ConnectionInfo ConnectionInfo::read(const uint8_t* in) {
    ConnectionInfo record;
    record.selector = little_endian::get32(in);
    record.key = little_endian::get32(in + 4);
    record.connection = PolicyInfo::read(in + RECORD_OFFSET);
    return record;
}

NTSTATUS ConnectionInfo::parse(std::span<const uint8_t> in, ConnectionInfo& record) {
    if (in.size() < SIZE)
        return STATUS_INFO_LENGTH_MISMATCH;
    const ConnectionInfo read = ConnectionInfo::read(in.data());
    // PolicyInfo::parse would be too strict here: with at most one rule the input may be longer
    // than 92 bytes, while two rules need exactly 72 + 2 * 20 = 112.
    if (!lengthFits(in.size(), read.connection.ruleCount))
        return STATUS_INFO_LENGTH_MISMATCH;
    record = read;
    return STATUS_SUCCESS;
}
