#include "launcher/checksum/ChecksumFileText.h"

std::optional<ChecksumFileText> ChecksumFileText::parse(std::string_view body) {
    if (body.size() < kMinimumLength || body.size() > kMaximumLength)
        return std::nullopt;
    const size_t p = body.find('\n');
    if (p == std::string_view::npos || p <= 10)
        return std::nullopt;
    ChecksumFileText text;
    // The byte before the line feed is the carriage return of a CR LF end, and never signature.
    text.signature = body.substr(9, p - 10);
    if (body.size() >= p + 1 + kDigitCount)
        text.digits = body.substr(p + 1, kDigitCount);
    else
        text.digits.assign(kDigitCount, '0');
    return text;
}
