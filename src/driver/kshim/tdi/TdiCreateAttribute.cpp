/*
 * Writes and parses the single extended attribute that accompanies a create on a transport. Both
 * directions use the same layout: an 8-byte header with the name length at offset 5 and the value
 * length at 6 and 7, low byte first, then the name, a zero and the value.
 */
#include "driver/kshim/tdi/TdiCreateAttribute.h"

#include <cstring>

namespace kshim {

// A 16-character name with a 22-byte value gives 8 + 16 + 1 + 22 = 47 bytes, the value starting at
// offset 25. The length fields hold names up to 255 bytes and values up to 65535.
std::vector<uint8_t> tdiExtendedAttribute(const char* name, const void* value, size_t valueLength) {
    const size_t nameLength = std::strlen(name);
    // Zero filling supplies the name's terminator and leaves the next-entry offset at 0, which
    // marks the last entry.
    std::vector<uint8_t> attribute(8 + nameLength + 1 + valueLength, 0);
    attribute[5] = static_cast<uint8_t>(nameLength);
    attribute[6] = static_cast<uint8_t>(valueLength);
    attribute[7] = static_cast<uint8_t>(valueLength >> 8);
    std::memcpy(attribute.data() + 8, name, nameLength);
    if (valueLength != 0)
        std::memcpy(attribute.data() + 8 + nameLength + 1, value, valueLength);
    return attribute;
}

TdiCreateAttribute readTdiCreateAttribute(Irp* irp, IoStackLocation* stack) {
    TdiCreateAttribute attribute;
    const ULONG length = stack->Parameters.Create.EaLength;
    const auto* ea = static_cast<const uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    if (length == 0 || ea == nullptr)
        return attribute;
    // From here on a malformed attribute is reported as present but not valid, which keeps it
    // apart from a create that has none.
    attribute.present = true;
    if (length < 8)
        return attribute;
    const size_t nameLength = ea[5];
    const size_t valueLength = static_cast<size_t>(ea[6] | ea[7] << 8);
    // Name, terminator and value must all fit before any of them is read. The sum is at most
    // 65799, so it cannot wrap.
    if (8 + nameLength + 1 + valueLength > length)
        return attribute;
    attribute.valid = true;
    attribute.name.assign(reinterpret_cast<const char*>(ea + 8), nameLength);
    // Points into the request's system buffer, so it is usable only while that buffer lives; the
    // name is a copy.
    attribute.value = ea + 8 + nameLength + 1;
    attribute.valueLength = valueLength;
    return attribute;
}

const char* transportDeviceName(uint8_t protocol) {
    return protocol == 6 ? "\\Device\\Tcp" : protocol == 17 ? "\\Device\\Udp" : "\\Device\\RawIp";
}

} // namespace kshim
