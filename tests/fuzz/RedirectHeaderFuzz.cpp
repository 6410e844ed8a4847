// The header the redirector puts in front of each redirected connection and datagram: whatever
// bytes arrive, the fields read write back to the same bytes.
#include "FuzzSupport.h"

#include "driver/common/RedirectHeader.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < RedirectHeader::SIZE)
        return 0;
    uint8_t in[RedirectHeader::SIZE];
    std::memcpy(in, data, sizeof in);
    const RedirectHeader header = RedirectHeader::read(in);
    FUZZ_CHECK(header.hasStandardForm() == (in[0] == RedirectHeader::TYPE && in[1] == 0 && in[2] == 16));
    FUZZ_CHECK(header.processId ==
               (uint32_t{in[9]} << 24 | uint32_t{in[10]} << 16 | uint32_t{in[11]} << 8 | in[12]));
    uint8_t out[RedirectHeader::SIZE];
    header.write(out);
    FUZZ_CHECK(std::memcmp(in, out, sizeof in) == 0);
    return 0;
}
