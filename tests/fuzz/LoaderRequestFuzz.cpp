// The loader's messages from any bytes: a LOAD read yields a host that fits and fields that a
// link made of them reads back the same; a reply of any strings fits 512 bytes and reads back; any
// bytes read as a reply or a DESTROY stay inside what was given.
#include "FuzzSupport.h"

#include "session/loader/LoaderLoadRequest.h"
#include "session/loader/LoaderProtocol.h"
#include "session/loader/LoaderReply.h"

#include <cstring>

namespace {

void checkLoad(const std::vector<uint8_t>& bytes) {
    LoaderLoadRequest request;
    const LoaderLoadRequest::Parse parsed = request.parse(bytes.data(), bytes.size());
    // Bytes the TCP server takes as a whole LOAD before its length is in read as one.
    const bool named = LoaderLoadRequest::holdsNamedLoad(bytes.data(), bytes.size(), false);
    FUZZ_CHECK(!LoaderLoadRequest::holdsNamedLoad(bytes.data(), bytes.size(), true) || named);
    FUZZ_CHECK(!named || parsed == LoaderLoadRequest::Parse::Ready);
    if (parsed != LoaderLoadRequest::Parse::Ready)
        return;
    FUZZ_CHECK(bytes.size() >= loader::kMinLoadSize && bytes[0] == loader::kTypeLoad);
    FUZZ_CHECK(request.host.find('\0') == std::string::npos && request.name.find('\0') == std::string::npos);
    FUZZ_CHECK(7 + request.host.size() <= loader::kLastHostNulOffset);
    FUZZ_CHECK(std::memcmp(request.requestId, bytes.data() + 3, 4) == 0);
    FUZZ_CHECK(request.hasCookies == !request.cookies.empty());
    const std::vector<uint8_t> link = LoaderLoadRequest::encodeLink(request.host, request.port, request.name);
    if (link.empty())
        return;
    LoaderLoadRequest again;
    FUZZ_CHECK(again.parse(link.data(), link.size()) == LoaderLoadRequest::Parse::Ready);
    FUZZ_CHECK(again.host == request.host && again.port == request.port && again.name == request.name);
    FUZZ_CHECK(!again.hasCookies);
}

void checkReply(FuzzedDataProvider& input) {
    LoaderReply reply;
    reply.handle = input.ConsumeIntegral<uint32_t>();
    reply.error = input.ConsumeIntegral<uint32_t>();
    reply.redirectUrl = input.ConsumeRandomLengthString(600);
    reply.redirectTarget = input.ConsumeRandomLengthString(600);
    bool dropped = false;
    const std::vector<uint8_t> bytes = reply.encode(dropped);
    FUZZ_CHECK(bytes.size() <= loader::kMaxReply && bytes.size() >= loader::kReplyFixedSize);
    FUZZ_CHECK(static_cast<std::size_t>(bytes[1] << 8 | bytes[2]) == bytes.size() - loader::kHeaderSize);
    LoaderReply back;
    FUZZ_CHECK(back.decode(bytes.data(), bytes.size()));
    FUZZ_CHECK(back.handle == reply.handle && back.error == reply.error);
    if (dropped)
        return;
    FUZZ_CHECK(back.redirectUrl == reply.redirectUrl.substr(0, reply.redirectUrl.find('\0')));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    checkLoad(bytes);
    LoaderReply reply;
    // The strings start at offset 15 and end, NUL or not, within the bytes read.
    if (reply.decode(bytes.data(), bytes.size()))
        FUZZ_CHECK(15 + reply.redirectUrl.size() + reply.redirectTarget.size() <= loader::kMaxMessage);
    uint32_t handle = 0;
    FUZZ_CHECK(loader::parseDestroy(bytes.data(), bytes.size(), handle) ==
               (size == loader::kDestroySize && data[0] == loader::kTypeDestroy));
    FuzzedDataProvider input(data, size);
    checkReply(input);
    return 0;
}
