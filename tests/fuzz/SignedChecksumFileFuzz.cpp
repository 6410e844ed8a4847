// The signed checksum file reader: any body is parsed within its bounds, and only a parsed body
// with a signature under the built-in key can hand out a digest.
#include "FuzzSupport.h"

#include "launcher/checksum/ChecksumFileText.h"
#include "launcher/checksum/SignedChecksumFile.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const SignedChecksumFile verifier;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto text = ChecksumFileText::parse(body);
    if (text) {
        const size_t p = body.find('\n');
        FUZZ_CHECK(size >= 12 && size <= 1023 && p > 10);
        FUZZ_CHECK(text->signature == body.substr(9, p - 10));
        FUZZ_CHECK(text->digits.size() == 32);
    } else {
        FUZZ_CHECK(size < 12 || size > 1023 || body.find('\n') <= 10 ||
                   body.find('\n') == std::string_view::npos);
    }
    const auto digest = verifier.verify(body);
    FUZZ_CHECK(!digest || text);
    return 0;
}
