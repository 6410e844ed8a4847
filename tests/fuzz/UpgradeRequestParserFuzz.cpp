// The test Access Point's reader of the upgrade request, fed the input in pieces. However the
// bytes are cut, the outcome is the one of reading them in one piece.
#include "FuzzSupport.h"

#include "testap/upgrade/UpgradeRequestParser.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

using testap::UpgradeRequestParser;

namespace {

UpgradeRequestParser readWhole(const std::vector<uint8_t>& bytes, size_t maxHead) {
    UpgradeRequestParser parser(maxHead);
    parser.append(bytes.data(), bytes.size());
    return parser;
}

// Every pair lies within the head, and looking a name up gives the value of its first pair. A
// look-up reads the whole header, so it is checked on the first few names only: checking every
// name would take time growing with the square of the header's length.
void checkCookies(const testap::UpgradeRequest& request) {
    constexpr size_t kLookedUp = 16;
    const std::vector<std::pair<std::string, std::string>> pairs = request.cookies();
    std::map<std::string, std::string> first;
    for (const auto& [name, value] : pairs) {
        FUZZ_CHECK(name.size() + value.size() <= request.raw.size());
        if (first.size() < kLookedUp)
            first.emplace(name, value); // a name seen before keeps its first value
    }
    for (const auto& [name, value] : first)
        FUZZ_CHECK(request.cookie(name) == value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const size_t maxHead = input.ConsumeBool() ? UpgradeRequestParser::kDefaultMaxHead
                                               : input.ConsumeIntegralInRange<size_t>(0, 300);
    const size_t maxPiece = input.ConsumeIntegralInRange<size_t>(1, 64);
    const std::vector<std::vector<uint8_t>> pieces = splitIntoPieces(input, maxPiece);
    std::vector<uint8_t> all;
    UpgradeRequestParser parser(maxHead);
    UpgradeRequestParser::Status status = UpgradeRequestParser::Status::NeedMore;
    for (const std::vector<uint8_t>& piece : pieces) {
        const UpgradeRequestParser::Status now = parser.append(piece.data(), piece.size());
        FUZZ_CHECK(status == UpgradeRequestParser::Status::NeedMore || now == status);
        FUZZ_CHECK(now == parser.status());
        status = now;
        all.insert(all.end(), piece.begin(), piece.end());
    }
    const UpgradeRequestParser whole = readWhole(all, maxHead);
    FUZZ_CHECK(whole.status() == status && whole.error() == parser.error());
    const std::string& raw = parser.request().raw;
    switch (status) {
    case UpgradeRequestParser::Status::Complete: {
        FUZZ_CHECK(raw.size() <= maxHead && raw == whole.request().raw);
        FUZZ_CHECK(raw.size() >= 2 && raw.back() == '\n');
        FUZZ_CHECK(raw.size() + parser.remainder().size() == all.size());
        FUZZ_CHECK(std::string(all.begin(), all.end()).compare(0, raw.size(), raw) == 0);
        FUZZ_CHECK(parser.remainder() == whole.remainder());
        FUZZ_CHECK(parser.request().method == "GET" && !parser.request().value("Host").empty());
        FUZZ_CHECK(parser.request().headers == whole.request().headers);
        checkCookies(parser.request());
        break;
    }
    case UpgradeRequestParser::Status::Refused:
        FUZZ_CHECK(!parser.error().empty());
        break;
    case UpgradeRequestParser::Status::NeedMore:
        FUZZ_CHECK(raw.size() == all.size() && raw.size() <= maxHead && parser.error().empty());
        break;
    }
    return 0;
}
