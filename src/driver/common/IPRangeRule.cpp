/*
 * Converts a rule to and from five little-endian u32 fields, 20 bytes in all. Values are not
 * checked on reading, so an unknown action or a reversed range reaches the evaluation as it was
 * sent.
 */
#include "driver/common/IPRangeRule.h"

#include "driver/common/LittleEndian.h"

void IPRangeRule::write(uint8_t* out) const {
    little_endian::put32(out, low);
    little_endian::put32(out + 4, high);
    little_endian::put32(out + 8, action);
    little_endian::put32(out + 12, group);
    little_endian::put32(out + 16, final);
}

IPRangeRule IPRangeRule::read(const uint8_t* in) {
    IPRangeRule rule;
    rule.low = little_endian::get32(in);
    rule.high = little_endian::get32(in + 4);
    rule.action = little_endian::get32(in + 8);
    rule.group = little_endian::get32(in + 12);
    rule.final = little_endian::get32(in + 16);
    return rule;
}
