// Base64 both ways: bytes encode to text that decodes to the same bytes; any text decodes within
// the room it is given.
#include "FuzzSupport.h"

#include "base/text/Base64.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const unsigned room = input.ConsumeIntegralInRange<unsigned>(0, 2 * static_cast<unsigned>(size) + 4);
    const std::vector<uint8_t> bytes = input.ConsumeRemainingBytes<uint8_t>();
    const int n = static_cast<int>(bytes.size());

    std::vector<char> text(2 * bytes.size() + 20);
    const int length = base64Encode(bytes.data(), n, text.data(), static_cast<int>(text.size()));
    FUZZ_CHECK(length == (n + 2) / 3 * 4 && static_cast<int>(std::strlen(text.data())) == length);
    std::vector<uint8_t> decoded(bytes.size());
    FUZZ_CHECK(base64Decode(text.data(), decoded.data(), static_cast<unsigned>(decoded.size())) == n);
    FUZZ_CHECK(decoded == bytes);
    // One byte less room than needed never fits.
    if (n > 0) {
        std::vector<uint8_t> tight(bytes.size() - 1);
        FUZZ_CHECK(base64Decode(text.data(), tight.data(), static_cast<unsigned>(tight.size())) == -1);
    }

    // The input itself as text, into a buffer of exactly the given room.
    const std::string asText(bytes.begin(), bytes.end());
    std::vector<uint8_t> out(room);
    const int got = base64Decode(asText.c_str(), out.data(), room);
    FUZZ_CHECK(got >= -1 && got <= static_cast<int>(room));
    FUZZ_CHECK(got <= static_cast<int>(std::strlen(asText.c_str()) / 4 * 3 + 3));
    return 0;
}
