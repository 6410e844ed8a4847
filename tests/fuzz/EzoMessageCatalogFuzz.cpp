// A message catalogue document read into a catalogue of its own, delivered in pieces; then every
// code a line names is formatted with details.
#include "FuzzSupport.h"

#include "base/ezo/Ezo.h"
#include "base/ezo/EzoMessageCatalog.h"
#include "base/text/SlimStringMapper.h"
#include "base/xml/InputInterface.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// Cuts the input into pieces once, keeps them joined as a string and hands the same pieces to the
// catalogue through its input interface. The string is the reference: the codes are picked out of
// it without the catalogue's help. Formatting runs after a failed load too, so a partly filled
// catalogue must still answer for each code found.
class PiecewiseInput : public InputInterface {
public:
    explicit PiecewiseInput(std::vector<std::vector<uint8_t>> pieces) : pieces(std::move(pieces)) {}
    int read(char* buffer, int length) override {
        FUZZ_CHECK(length > 0);
        if (next == pieces.size())
            return 0;
        std::vector<uint8_t>& piece = pieces[next];
        // A read never crosses into the next piece: with 5000 bytes left and a length of 4096 it
        // gives 4096, then 904. Empty pieces must stay out, because their 0 would look like the
        // end of the document.
        const size_t n = std::min(piece.size() - offset, static_cast<size_t>(length));
        std::memcpy(buffer, piece.data() + offset, n);
        offset += n;
        if (offset == piece.size()) {
            ++next;
            offset = 0;
        }
        return static_cast<int>(n);
    }

private:
    std::vector<std::vector<uint8_t>> pieces;
    size_t next = 0;
    size_t offset = 0;
};

// The first code of every line (ended by a line feed) that starts with a digit.
std::vector<uint32_t> codesOf(const std::string& document) {
    std::vector<uint32_t> codes;
    // Text after the last line feed is not looked at: "12 a\n13 b" yields only 12.
    for (size_t at = 0, end; (end = document.find('\n', at)) != std::string::npos; at = end + 1) {
        // The limit is applied before the cast, so 4294967296 becomes 4294967295 instead of
        // wrapping to 0.
        if (document[at] >= '0' && document[at] <= '9')
            codes.push_back(static_cast<uint32_t>(std::min<unsigned long long>(
                std::strtoull(document.c_str() + at, nullptr, 10), UINT32_MAX))); // the catalogue's limit
    }
    return codes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const bool keepFixed = input.ConsumeBool();
    const bool replace = input.ConsumeBool();
    const size_t piece = input.ConsumeIntegralInRange<size_t>(1, 5000);
    std::vector<std::vector<uint8_t>> pieces = splitIntoPieces(input, piece);
    std::string document;
    for (const std::vector<uint8_t>& bytes : pieces)
        document.append(bytes.begin(), bytes.end());
    PiecewiseInput source(std::move(pieces));
    auto catalog = std::make_unique<EzoMessageCatalog>();
    bool complete = true;
    try {
        catalog->load(source, keepFixed, replace);
    } catch (const Ezo& e) {
        // Only these two codes count as a refused document; another code aborts the run.
        FUZZ_CHECK(e.getCode() == 1030100 || e.getCode() == 1030101);
        complete = false;
    }
    SlimStringMapper details;
    details.add("name", "value");
    details.add("code", "1");
    for (const uint32_t code : codesOf(document)) {
        const std::string text = catalog->formatText(code, details);
        FUZZ_CHECK(text.compare(0, std::to_string(code).size(), std::to_string(code)) == 0);
        // The code must be present only after a full load of a document too short to hold a line
        // of the maximum length. A '-' anywhere in the document lifts the demand.
        if (complete && document.size() < EzoMessageCatalog::maxLineLength && code < 100000000)
            FUZZ_CHECK(catalog->contains(code) || document.find('-') != std::string::npos);
        // The result is dropped; the call only has to return without a crash or an escaping
        // exception.
        catalog->formatUserMessage(code, details);
    }
    return 0;
}
