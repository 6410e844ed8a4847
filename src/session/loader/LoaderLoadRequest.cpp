/*
 * Reads and writes the LOAD message: a type byte, a two-byte length, a four-byte request id, the
 * host and its NUL, a two-byte port, the name and its NUL, then an optional cookie text with its
 * NUL. parse accepts a name cut short by the end of the data, whereas holdsNamedLoad insists on
 * the NUL, because it decides whether to go on without the missing bytes. encodeLink builds the
 * same layout for the sending side.
 */
#include "session/loader/LoaderLoadRequest.h"

#include "platform/files/SecureWipe.h"
#include "session/loader/LoaderProtocol.h"

#include <algorithm>
#include <cstring>

namespace {

// The offset of the NUL ending the text at from; size when the text runs to the end.
std::size_t nulAfter(const uint8_t* data, std::size_t from, std::size_t size) {
    const uint8_t* end = std::find(data + from, data + size, uint8_t{0});
    return static_cast<std::size_t>(end - data);
}

} // namespace

LoaderLoadRequest::~LoaderLoadRequest() {
    platform::secureWipe(cookies);
}

LoaderLoadRequest::Parse LoaderLoadRequest::parse(const uint8_t* data, std::size_t size) {
    size = std::min(size, loader::kMaxMessage);
    if (size < loader::kMinLoadSize || data[0] != loader::kTypeLoad)
        return Parse::Ignored;
    std::memcpy(requestId, data + 3, sizeof requestId);
    // A NUL stands after the received bytes: a text that runs to the end ends there.
    const std::size_t hostStart = 7;
    // A host without a NUL gives hostNul equal to size, and the test of nameStart below then
    // reports Cut, unless the host is already too long.
    const std::size_t hostNul = nulAfter(data, hostStart, size);
    if (hostNul > loader::kLastHostNulOffset)
        return Parse::Ignored;
    const std::size_t nameStart = hostNul + 3;
    if (nameStart > size)
        return Parse::Cut;
    host.assign(reinterpret_cast<const char*>(data + hostStart), hostNul - hostStart);
    // High byte first: 0x1F 0x90 gives 8080.
    port = static_cast<uint16_t>(data[hostNul + 1] << 8 | data[hostNul + 2]);
    const std::size_t nameNul = nulAfter(data, nameStart, size);
    name.assign(reinterpret_cast<const char*>(data + nameStart), nameNul - nameStart);
    const std::size_t cookieStart = nameNul + 1;
    hasCookies = false;
    // The object may be parsed into again, so an earlier cookie text is wiped before it is
    // replaced.
    platform::secureWipe(cookies);
    if (cookieStart < size) {
        const std::size_t cookieNul = nulAfter(data, cookieStart, size);
        // Cookies count only when they are not empty and their NUL arrived; a cut text is dropped
        // and the request is still Ready.
        if (cookieNul < size && cookieNul > cookieStart) {
            cookies.assign(reinterpret_cast<const char*>(data + cookieStart), cookieNul - cookieStart);
            hasCookies = true;
        }
    }
    return Parse::Ready;
}

bool LoaderLoadRequest::holdsNamedLoad(const uint8_t* data, std::size_t size, bool withText) {
    size = std::min(size, loader::kMaxMessage);
    if (size < loader::kMinLoadSize || data[0] != loader::kTypeLoad)
        return false;
    const std::size_t hostNul = nulAfter(data, 7, size);
    if (hostNul > loader::kLastHostNulOffset || hostNul + 3 > size)
        return false;
    const std::size_t nameNul = nulAfter(data, hostNul + 3, size);
    if (nameNul >= size)
        return false;
    return !withText || nulAfter(data, nameNul + 1, size) < size;
}

std::vector<uint8_t> LoaderLoadRequest::encodeLink(const std::string& host, uint16_t port,
                                                   const std::string& name) {
    // The 12 bytes are 7 before the host, its NUL, 2 for the port, the name's NUL and that of the
    // empty cookie text. A host of 9 bytes and a name of 4 make 25.
    const std::size_t total = host.size() + name.size() + 12;
    if (total > loader::kMaxMessage)
        return {};
    std::vector<uint8_t> message;
    message.reserve(total);
    const std::size_t length = total - loader::kHeaderSize;
    message.insert(message.end(), {loader::kTypeLoad, static_cast<uint8_t>(length >> 8),
                                   static_cast<uint8_t>(length), 0, 0, 0, 0});
    message.insert(message.end(), host.begin(), host.end());
    message.insert(message.end(), {0, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)});
    message.insert(message.end(), name.begin(), name.end());
    message.insert(message.end(), {0, 0});
    return message;
}
