// The tokenizer over a text and a delimiter (a character or a string) from the input, handing out
// tokens whole or in buffer-sized pieces: every call moves forward over exactly what it returned.
#include "FuzzSupport.h"

#include "base/text/StringTokenizer.h"

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const bool byCharacter = input.ConsumeBool();
    const std::string delimiter = input.ConsumeRandomLengthString(4);
    const int bufferSize = input.ConsumeIntegralInRange(1, 40);
    const bool pieces = input.ConsumeBool();
    const std::string text = input.ConsumeRemainingBytesAsString();
    const char delimiterCharacter = delimiter.empty() ? ',' : delimiter[0];
    std::unique_ptr<StringTokenizer> tokenizer =
        byCharacter ? std::make_unique<StringTokenizer>(text.c_str(), delimiterCharacter)
                    : std::make_unique<StringTokenizer>(text.c_str(), delimiter.c_str());
    const int counted = tokenizer->countTokens();
    FUZZ_CHECK(counted >= 0 && (counted == 0) == (text.c_str()[0] == '\0'));
    std::vector<char> buffer(static_cast<size_t>(bufferSize));
    int tokens = 0;
    const char* const end = text.c_str() + std::strlen(text.c_str());
    while (tokenizer->hasMoreTokens()) {
        const char* before = tokenizer->remainingText();
        const char* token = pieces ? tokenizer->nextToken(buffer.data(), bufferSize) : tokenizer->nextToken();
        const char* after = tokenizer->remainingText();
        if (token == nullptr) {
            // No room for a single character of a token: refused and passed over whole.
            FUZZ_CHECK(pieces && bufferSize == 1 && after > before && after <= end);
            ++tokens;
            continue;
        }
        const size_t length = std::strlen(token);
        FUZZ_CHECK(after > before && after <= end);
        FUZZ_CHECK(length <= static_cast<size_t>(after - before) && std::memcmp(before, token, length) == 0);
        if (pieces)
            FUZZ_CHECK(length < static_cast<size_t>(bufferSize));
        if (static_cast<size_t>(after - before) > length || after == end)
            ++tokens; // the token ended at a delimiter or at the end of the text
    }
    FUZZ_CHECK(tokenizer->countTokens() >= 0);
    // Overlapping delimiter strings each count, so only single characters count tokens exactly.
    // A delimiter at the very end counts but starts no token.
    if (byCharacter && delimiterCharacter != '\0')
        FUZZ_CHECK(tokens == counted - (end > text.c_str() && end[-1] == delimiterCharacter ? 1 : 0));
    return 0;
}
