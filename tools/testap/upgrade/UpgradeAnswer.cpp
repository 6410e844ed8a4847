/*
 * Turns a described answer into the bytes to send: status line, headers, blank line, body, then
 * the framed records, in one buffer. The header list is written as it stands, so its order is the
 * order sent.
 */
#include "testap/upgrade/UpgradeAnswer.h"

#include "base/log/Logger.h"
#include "base/text/StringUtilities.h"
#include "testap/record/RecordFramer.h"

namespace testap {

UpgradeAnswer& UpgradeAnswer::setCookie(const std::string& name, const std::string& value) {
    headers.push_back("Set-Cookie: " + name + "=" + value + "; path=/");
    return *this;
}

bool UpgradeAnswer::switchesProtocols() const {
    const size_t blank = statusLine.find(' ');
    // In "HTTP/1.1 101 Switching Protocols" the first blank is at 8, the code fills 9 to 11, and
    // index 12 must be a blank or the end, so "1010" does not count as 101.
    return blank != std::string::npos && statusLine.compare(blank + 1, 3, "101") == 0 &&
           (statusLine.size() == blank + 4 || statusLine[blank + 4] == ' ');
}

std::vector<uint8_t> UpgradeAnswer::bytes() const {
    std::string head = statusLine + "\r\n";
    bool hasLength = false;
    for (const std::string& header : headers) {
        head += header + "\r\n";
        hasLength = hasLength || startsWithNoCase(header, "Content-Length:");
    }
    if (!body.empty() && !hasLength)
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "\r\n";
    head += body;
    std::vector<uint8_t> out(head.begin(), head.end());
    for (const ApRecord& record : recordsAfterHead) {
        // A record that cannot be framed is logged and skipped; the ones after it are still tried.
        if (!RecordFramer::frame(record.channel, record.type, record.payload.data(), record.payload.size(),
                                 out))
            LOG_WARNING("testap: record of type %u with %zu bytes does not fit one record; not sent",
                        static_cast<unsigned>(record.type), record.payload.size());
    }
    return out;
}

} // namespace testap
