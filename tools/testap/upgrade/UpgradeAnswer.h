#pragma once

#include "testap/record/ApRecord.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testap {

// What the test Access Point answers to an upgrade request. The default is a plain 101; a test
// changes the status line, adds headers, a body (announced with Content-Length) or records that
// follow the head in the same TLS write, so a client that reads past the head would lose them.
class UpgradeAnswer {
public:
    std::string statusLine = "HTTP/1.1 101 Switching Protocols";
    // Whole header lines without line ends, e.g. "Set-Cookie: ZOSID=abc; path=/".
    std::vector<std::string> headers{"Upgrade: QRTP/1.1", "Connection: Upgrade"};
    // When not empty a "Content-Length" header is added for it, unless headers hold one already.
    std::string body;
    std::vector<ApRecord> recordsAfterHead;

    // Adds "Set-Cookie: NAME=VALUE; path=/".
    UpgradeAnswer& setCookie(const std::string& name, const std::string& value);
    // True when the status code is 101; any other answer ends the connection after it is sent.
    bool switchesProtocols() const;
    // The head, the body and the framed records, as sent.
    std::vector<uint8_t> bytes() const;
};

} // namespace testap
