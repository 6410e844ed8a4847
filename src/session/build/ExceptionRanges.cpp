#include "session/build/ExceptionRanges.h"

#include "base/ezo/Ezo.h"
#include "base/net/DottedAddress.h"
#include "base/text/StringTokenizer.h"
#include "session/SessionErrors.h"

#include <arpa/inet.h>

#include <string>

namespace {

// Host order. The broadcast address is refused with the rest: the reader cannot tell it from a
// failure. So no item can equal the terminator, which is therefore always appended.
uint32_t exceptionAddress(const std::string& part, const char* text) {
    const uint32_t address = dottedAddress(part.c_str());
    if (address == kDottedAddressNone)
        throw Ezo(session::kInvalidExceptionAddress, "address_param", text);
    return ntohl(address);
}

// An empty part is refused like any other that is no address; the tokenizer would let a last
// delimiter end the text, so "10.0.0.1-" or "10.0.0.1," would pass for a single address.
bool endsWithDelimiter(const std::string& text, char delimiter) {
    return !text.empty() && text.back() == delimiter;
}

AddressRange exceptionRange(const std::string& item, const char* text) {
    if (endsWithDelimiter(item, '-'))
        throw Ezo(session::kInvalidExceptionAddress, "address_param", text);
    StringTokenizer parts(item.c_str(), '-');
    const uint32_t from = exceptionAddress(parts.nextToken(), text);
    if (!parts.hasMoreTokens())
        return {from, from};
    const uint32_t to = exceptionAddress(parts.nextToken(), text);
    // A range given backwards holds no address: taken as it is, it would silently except none.
    if (parts.hasMoreTokens() || to < from)
        throw Ezo(session::kInvalidExceptionAddress, "address_param", text);
    return {from, to};
}

} // namespace

std::vector<AddressRange> parseExceptionRanges(const char* text) {
    std::vector<AddressRange> ranges;
    if (text != nullptr && *text != '\0') {
        if (endsWithDelimiter(text, ','))
            throw Ezo(session::kInvalidExceptionAddress, "address_param", text);
        StringTokenizer items(text, ',');
        while (items.hasMoreTokens())
            ranges.push_back(exceptionRange(items.nextToken(), text));
    }
    ranges.push_back({0xFFFFFFFFu, 0xFFFFFFFFu});
    return ranges;
}
