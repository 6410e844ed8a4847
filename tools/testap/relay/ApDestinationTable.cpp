/*
 * Holds the destinations a test has named and answers which target a connect request goes to.
 * Entries come in through add or, as text, through addLines and addFile; each target must be
 * loopback or lie in a network that allowNetwork took in earlier. Hosts are brought to one
 * spelling both when stored and when looked up, so the two can be compared directly. One mutex
 * guards both lists, and since it is not recursive, the methods that lock it do not call each
 * other on the same table while holding it.
 */
#include "testap/relay/ApDestinationTable.h"

#include "base/text/StringUtilities.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "testap/program/ListenAddress.h"
#include "testap/relay/ApConnectRequest.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testap {

namespace {

constexpr size_t kMaxHost = 255;

// Network order to a number whose top byte is the first of the address, on a machine of either
// byte order: the bytes 10, 1, 2, 3 give 0x0A010203. Masks and ranges here work on this form.
uint32_t hostAddress(uint32_t networkOrder) {
    uint8_t bytes[4];
    std::memcpy(bytes, &networkOrder, 4);
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

struct Range {
    uint32_t address; // host order
    uint8_t prefix;
};
// Where test networks may lie: loopback, the private ranges and the range kept for network tests.
constexpr Range kTestRanges[] = {
    {0x7F000000, 8}, {0x0A000000, 8}, {0xAC100000, 12}, {0xC0A80000, 16}, {0xC6120000, 15}};

uint32_t maskOf(uint8_t prefix) {
    // Prefix 12 gives 0xFFF00000. Prefix 0 is set apart because shifting a 32-bit value by 32 is
    // undefined.
    return prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
}

bool inRange(uint32_t hostOrder, uint8_t prefix, const Range& range) {
    return prefix >= range.prefix && (hostOrder & maskOf(range.prefix)) == range.address;
}

// Checks length and characters, not whether the name resolves; a dotted address passes the same
// test.
bool validHost(const std::string& host) {
    if (host.empty() || host.size() > kMaxHost || host.front() == '.')
        return false;
    for (const char c : host) {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '-' && c != '_' && c != '.')
            return false;
    }
    return true;
}

// A dotted address is kept as ipv4Text writes it, so that a redirected address finds it.
std::string canonicalHost(const std::string& host) {
    uint32_t address = 0;
    return platform::parseIpv4(host, address) ? platform::ipv4Text(address) : host;
}

bool parsePort(const std::string& text, uint16_t& port) {
    // Five digits are at most 99999, so the sum below cannot overflow; 65536 gets past this check
    // and is refused by the range check after the loop.
    if (text.empty() || text.size() > 5)
        return false;
    unsigned long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0 || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool parseProtocol(const std::string& word, uint8_t& protocol) {
    if (word == "tcp")
        protocol = ApConnectRequest::kTcp;
    else if (word == "udp")
        protocol = ApConnectRequest::kUdp;
    else
        return false;
    return true;
}

bool parseNetwork(const std::string& text, uint32_t& address, uint8_t& prefix, std::string& why) {
    const size_t slash = text.find('/');
    // An address without a slash stands for that single host.
    prefix = 32;
    if (slash != std::string::npos) {
        const std::string digits = text.substr(slash + 1);
        const bool numeric = !digits.empty() && digits.size() <= 2 &&
                             digits.find_first_not_of("0123456789") == std::string::npos;
        if (!numeric || std::stoi(digits) > 32) {
            why = "bad prefix length \"" + digits + "\"";
            return false;
        }
        prefix = static_cast<uint8_t>(std::stoi(digits));
    }
    // Without a slash, slash is npos and substr takes the whole text.
    if (!platform::parseIpv4(text.substr(0, slash), address)) {
        why = "\"" + text + "\" is not ADDRESS[/PREFIX]";
        return false;
    }
    return true;
}

// Turns the four words of a line into an entry. On failure out may be partly filled, so the caller
// must not use it. Whether the host is valid and the target allowed is left to add.
bool parseDestination(const std::vector<std::string>& words, ApDestination& out, std::string& why) {
    if (words.size() != 4) {
        why = "expected: tcp|udp HOST PORT TARGET-ADDRESS:TARGET-PORT";
        return false;
    }
    if (!parseProtocol(words[0], out.protocol)) {
        why = "protocol \"" + words[0] + "\" is neither tcp nor udp";
        return false;
    }
    out.host = words[1];
    if (!parsePort(words[2], out.port)) {
        why = "bad port \"" + words[2] + "\"";
        return false;
    }
    std::string address;
    uint16_t port = 0;
    // Port 0 is refused here as well, since a target needs a real port to connect to.
    if (!parseListenAddress(words[3], address, port) || port == 0 ||
        !platform::parseIpv4(address, out.target.address)) {
        why = "bad target \"" + words[3] + "\" (ADDRESS:PORT)";
        return false;
    }
    // The target port is kept in network order, ready for a socket, while out.port stays a plain
    // number to compare with the request's port.
    out.target.port = platform::portToNetwork(port);
    return true;
}

std::vector<std::string> wordsOf(std::string line) {
    const size_t comment = line.find('#');
    if (comment != std::string::npos)
        line.erase(comment);
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

} // namespace

bool ApDestinationTable::allowNetwork(uint32_t address, uint8_t prefixLength, std::string& why) {
    const uint32_t hostOrder = hostAddress(address);
    // Must come before inRange and maskOf, where a prefix above 32 would make the shift count
    // negative.
    if (prefixLength > 32) {
        why = "prefix length above 32";
        return false;
    }
    for (const Range& range : kTestRanges) {
        if (inRange(hostOrder, prefixLength, range)) {
            std::lock_guard lock(mutex);
            networks.push_back({hostOrder & maskOf(prefixLength), maskOf(prefixLength)});
            return true;
        }
    }
    why = platform::ipv4Text(address) + "/" + std::to_string(prefixLength) +
          " is not inside a loopback, private or test range";
    return false;
}

// The caller must hold the mutex, as add does; locking it again here would deadlock. The address
// comes in network order.
bool ApDestinationTable::targetAllowed(uint32_t address) const {
    const uint32_t hostOrder = hostAddress(address);
    if ((hostOrder >> 24) == 127)
        return true;
    for (const Network& network : networks) {
        if ((hostOrder & network.mask) == network.address)
            return true;
    }
    return false;
}

bool ApDestinationTable::add(const ApDestination& destination, std::string& why) {
    if (destination.protocol != ApConnectRequest::kTcp && destination.protocol != ApConnectRequest::kUdp) {
        why = "protocol is neither TCP nor UDP";
        return false;
    }
    if (!validHost(destination.host)) {
        why = "\"" + destination.host + "\" is not a host name or address";
        return false;
    }
    if (destination.port == 0 || destination.target.port == 0) {
        why = "port 0";
        return false;
    }
    ApDestination entry = destination;
    entry.host = canonicalHost(destination.host);
    // Held from the check of the target to the push, so that two threads adding the same entry
    // cannot both find it absent.
    std::lock_guard lock(mutex);
    if (!targetAllowed(entry.target.address)) {
        why = "target " + platform::ipv4Text(entry.target.address) +
              " is neither loopback nor in an allowed test network";
        return false;
    }
    // The key is protocol, port and host without regard to case: "Web.test" clashes with
    // "web.test" on the same port, but TCP and UDP entries may share host and port.
    for (const ApDestination& known : destinations) {
        if (known.protocol == entry.protocol && known.port == entry.port &&
            compareNoCase(known.host, entry.host) == 0) {
            why = "\"" + entry.host + "\" port " + std::to_string(entry.port) + " is there already";
            return false;
        }
    }
    destinations.push_back(entry);
    return true;
}

std::optional<platform::Ipv4Endpoint>
ApDestinationTable::findByHost(uint8_t protocol, const std::string& host, uint16_t port) const {
    // Made canonical as in add, so a dotted address in the request matches however the entry was
    // written.
    const std::string wanted = canonicalHost(host);
    std::lock_guard lock(mutex);
    for (const ApDestination& known : destinations) {
        if (known.protocol == protocol && known.port == port && compareNoCase(known.host, wanted) == 0)
            return known.target;
    }
    return std::nullopt;
}

// Entries are searched in the order they were added, so where several hosts share a port, the
// earliest decides for requests that name no host.
std::optional<platform::Ipv4Endpoint> ApDestinationTable::findByPort(uint8_t protocol, uint16_t port) const {
    std::lock_guard lock(mutex);
    for (const ApDestination& known : destinations) {
        if (known.protocol == protocol && known.port == port)
            return known.target;
    }
    return std::nullopt;
}

// Takes no lock itself, as each lookup it calls does. An empty result means that the table has no
// target for the request.
std::optional<platform::Ipv4Endpoint> ApDestinationTable::find(const ApConnectRequest& request) const {
    switch (request.kind) {
    case ApConnectRequest::kDynamicHost:
        return findByPort(request.protocol, request.port);
    case ApConnectRequest::kAddress:
        if (auto byAddress = findByHost(request.protocol, platform::ipv4Text(request.address), request.port))
            return byAddress;
        if (request.host.empty())
            return std::nullopt;
        return findByHost(request.protocol, request.host, request.port);
    default:
        return findByHost(request.protocol, request.host, request.port);
    }
}

void ApDestinationTable::addLines(const std::string& text) {
    struct Line {
        size_t number;
        std::vector<std::string> words;
    };
    std::vector<Line> allows;
    std::vector<Line> entries;
    std::istringstream in(text);
    size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before blank lines are skipped, so the number in an error is the one an editor
        // shows.
        ++number;
        std::vector<std::string> words = wordsOf(line);
        if (words.empty())
            continue;
        (words[0] == "allow" ? allows : entries).push_back({number, std::move(words)});
    }
    // Throws, so the code after a call to it runs only for good lines.
    const auto failAt = [](size_t line, const std::string& why) {
        throw std::runtime_error("line " + std::to_string(line) + ": " + why);
    };
    // Checked on a copy, so that a bad line leaves the table as it was.
    ApDestinationTable staged;
    {
        std::lock_guard lock(mutex);
        staged.networks = networks;
        staged.destinations = destinations;
    }
    std::string why;
    // All allow lines go first, so an entry may stand above the line that allows its target. A bad
    // allow line is therefore reported before a bad entry, even one higher up.
    for (const Line& line : allows) {
        uint32_t address = 0;
        uint8_t prefix = 0;
        if (line.words.size() != 2) {
            failAt(line.number, "expected: allow ADDRESS[/PREFIX]");
        }
        if (!parseNetwork(line.words[1], address, prefix, why) || !staged.allowNetwork(address, prefix, why))
            failAt(line.number, why);
    }
    for (const Line& line : entries) {
        ApDestination destination;
        if (!parseDestination(line.words, destination, why) || !staged.add(destination, why))
            failAt(line.number, why);
    }
    // Both lists change under one lock, so another thread sees either the old pair or the new one.
    std::lock_guard lock(mutex);
    networks = std::move(staged.networks);
    destinations = std::move(staged.destinations);
}

void ApDestinationTable::addFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(path + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    try {
        addLines(text.str());
    } catch (const std::runtime_error& error) {
        // addLines starts its message with "line N: ", so the whole reads "PATH line N: why".
        throw std::runtime_error(path + " " + error.what());
    }
}

// Returns a copy, which stays valid while other threads add entries.
std::vector<ApDestination> ApDestinationTable::entries() const {
    std::lock_guard lock(mutex);
    return destinations;
}

} // namespace testap
