/*
 * Collects received bytes until the blank line that ends a request head, then checks the head in
 * one pass. append gathers and searches; once the end is found, parseHead splits the lines, checks
 * the request line, stores the headers and then tests the ones it requires. The status stays
 * NeedMore during these checks and becomes Complete only when all have passed. Any failure goes
 * through refuse, which records the reason and ends parsing for good.
 */
#include "testap/upgrade/UpgradeRequestParser.h"

#include "base/text/StringUtilities.h"

namespace testap {

namespace {

// Splits at '\n', dropping one '\r' before it.
std::vector<std::string> splitLines(const std::string& head) {
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < head.size()) {
        size_t end = head.find('\n', begin);
        if (end == std::string::npos)
            end = head.size();
        std::string line = head.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        begin = end + 1;
    }
    return lines;
}

// Compares whole list items, so "keep-alive, Upgrade" holds "Upgrade" but "Upgrade2" does not.
bool hasToken(const std::string& list, const char* token) {
    size_t begin = 0;
    while (begin <= list.size()) {
        size_t end = list.find(',', begin);
        if (end == std::string::npos)
            end = list.size();
        std::string item = list.substr(begin, end - begin);
        trim(item);
        if (compareNoCase(item, token) == 0)
            return true;
        begin = end + 1;
    }
    return false;
}

} // namespace

// Returns the new status so that a check can fail in one statement. Fields parsed before the
// failure stay in the request.
UpgradeRequestParser::Status UpgradeRequestParser::refuse(std::string why) {
    problem = std::move(why);
    state = Status::Refused;
    return state;
}

UpgradeRequestParser::Status UpgradeRequestParser::append(const uint8_t* data, size_t length) {
    if (state == Status::Complete) {
        // The head is already done, so these bytes belong to what follows it.
        rest.insert(rest.end(), data, data + length);
        return state;
    }
    if (state == Status::Refused)
        return state;
    std::string& raw = parsed.raw;
    raw.append(reinterpret_cast<const char*>(data), length);
    // The head ends with an empty line: "\n" followed by "\n" or "\r\n".
    for (size_t i = scanned; i < raw.size(); ++i) {
        if (raw[i] != '\n' || i == 0)
            continue;
        size_t end = 0;
        if (raw[i - 1] == '\n')
            end = i + 1;
        else if (raw[i - 1] == '\r' && i >= 2 && raw[i - 2] == '\n')
            end = i + 1;
        if (end == 0)
            continue;
        // The limit counts the head alone: bytes after it in the same piece do not matter, and a
        // head of exactly maxHead bytes passes.
        if (end > maxHead)
            return refuse("request head longer than " + std::to_string(maxHead) + " bytes");
        // The bytes after the head must be copied out before resize cuts them off.
        rest.assign(raw.begin() + static_cast<std::ptrdiff_t>(end), raw.end());
        raw.resize(end);
        return parseHead();
    }
    scanned = raw.size();
    // Without this check a client that never sends the blank line would make the buffer grow
    // without bound.
    if (raw.size() > maxHead)
        return refuse("request head longer than " + std::to_string(maxHead) + " bytes");
    return state;
}

UpgradeRequestParser::Status UpgradeRequestParser::parseHead() {
    std::vector<std::string> lines = splitLines(parsed.raw);
    // The blank line that ends the head is an empty entry here; left in, parseHeader would refuse
    // it for having no colon.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    if (lines.empty() || lines.front().empty())
        return refuse("empty request line");
    const std::string& requestLine = lines.front();
    const size_t first = requestLine.find(' ');
    // Exactly two blanks are allowed. In "GET /zo/tunnel HTTP/1.0" they are at 3 and 14, so the
    // path starts at 4 and is 14 - 3 - 1 = 10 characters long. When the first is missing, second
    // is npos too and one test covers both.
    const size_t second = first == std::string::npos ? first : requestLine.find(' ', first + 1);
    if (second == std::string::npos || requestLine.find(' ', second + 1) != std::string::npos)
        return refuse("malformed request line \"" + requestLine + "\"");
    parsed.method = requestLine.substr(0, first);
    parsed.path = requestLine.substr(first + 1, second - first - 1);
    parsed.version = requestLine.substr(second + 1);
    if (parsed.method != "GET")
        return refuse("method \"" + parsed.method + "\" is not GET");
    if (parsed.path != "/zo/tunnel" && !parsed.isLogout())
        return refuse("path \"" + parsed.path + "\" is not /zo/tunnel or /zo/logout");
    if (parsed.version != "HTTP/1.0" && parsed.version != "HTTP/1.1")
        return refuse("version \"" + parsed.version + "\" is not HTTP/1.0 or HTTP/1.1");
    for (size_t i = 1; i < lines.size(); ++i) {
        // Success leaves the status at NeedMore, so the test is for Refused and not for Complete.
        if (parseHeader(lines[i]) == Status::Refused)
            return state;
    }
    // Needs the stored headers, so it runs after the loop. A logout skips it but must still name a
    // Host.
    if (!parsed.isLogout() && checkUpgrade() == Status::Refused)
        return state;
    const std::string* host = parsed.find("Host");
    if (host == nullptr || host->empty())
        return refuse("no Host header");
    state = Status::Complete;
    return state;
}

UpgradeRequestParser::Status UpgradeRequestParser::checkUpgrade() {
    const std::string* upgrade = parsed.find("Upgrade");
    if (upgrade == nullptr)
        return refuse("no Upgrade header");
    if (compareNoCase(*upgrade, "QRTP/1.1") != 0)
        return refuse("Upgrade \"" + *upgrade + "\" is not QRTP/1.1");
    const std::string* connection = parsed.find("Connection");
    // Connection may list several options, while Upgrade above has to match as a whole.
    if (connection == nullptr || !hasToken(*connection, "Upgrade"))
        return refuse("no Connection: Upgrade header");
    return state;
}

UpgradeRequestParser::Status UpgradeRequestParser::parseHeader(const std::string& line) {
    // The first colon splits the line, so a value may hold more of them: "Host: a:443" gives
    // "a:443". An empty value is accepted here, an empty name is not.
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
        return refuse("malformed header line \"" + line + "\"");
    std::string name = line.substr(0, colon);
    // No blank may stand in or after a name: such a line would be a folded or forged header.
    if (name.find_first_of(" \t") != std::string::npos)
        return refuse("malformed header name \"" + name + "\"");
    std::string value = line.substr(colon + 1);
    trim(value);
    parsed.headers.emplace_back(std::move(name), std::move(value));
    return state;
}

} // namespace testap
