#pragma once

#include "testap/upgrade/UpgradeRequest.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testap {

// Reads the HTTP upgrade request that opens a tunnel ("GET /zo/tunnel HTTP/1.0", Host, User-Agent,
// "Upgrade: QRTP/1.1", "Connection: Upgrade", optional Cookie) from bytes arriving in any pieces.
// The logout request of a web session ("GET /zo/logout HTTP/1.1", Host, optional Cookie) comes
// on the same port and is read the same way, without the upgrade headers.
// Header names and the Upgrade and Connection values are compared without regard to case, blanks
// around values are dropped. Bytes after the blank line that ends the head are kept for the record
// reader.
class UpgradeRequestParser {
public:
    enum class Status { NeedMore, Complete, Refused };
    static constexpr size_t kDefaultMaxHead = 8192;

    explicit UpgradeRequestParser(size_t maxHead = kDefaultMaxHead) : maxHead(maxHead) {}

    // Takes the next received bytes. Once Complete or Refused the status no longer changes; bytes
    // given after completion are added to the remainder.
    Status append(const uint8_t* data, size_t length);
    Status status() const { return state; }
    const UpgradeRequest& request() const { return parsed; }
    // Why the request was refused; "" otherwise.
    const std::string& error() const { return problem; }
    // Bytes that followed the head.
    const std::vector<uint8_t>& remainder() const { return rest; }

private:
    Status refuse(std::string why);
    // Parses parsed.raw, which holds the whole head.
    Status parseHead();
    Status parseHeader(const std::string& line);
    Status checkUpgrade();

    size_t maxHead;
    Status state = Status::NeedMore;
    size_t scanned = 0; // bytes of parsed.raw already searched for the end of the head
    UpgradeRequest parsed;
    std::string problem;
    std::vector<uint8_t> rest;
};

} // namespace testap
