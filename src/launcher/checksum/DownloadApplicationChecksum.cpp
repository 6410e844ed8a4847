/*
 * Fetches a signed checksum file over TLS and hands out its digest only after the verifier accepts
 * the body. The answer is collected through a size-limited sink, and every failure on the way
 * gives the same error code. The key and the way of sending are parameters, which the shorter
 * overload fills with the built-in key and the default sender.
 */
#include "launcher/checksum/DownloadApplicationChecksum.h"

#include "launcher/LauncherErrors.h"
#include "launcher/checksum/ChecksumFileText.h"
#include "launcher/checksum/SignedChecksumFile.h"
#include "sysint/http/WinInetRequest.h"

#include <algorithm>
#include <optional>

namespace {

constexpr const char* kUserAgent = "Tarnhollow ZAR Launcher";

} // namespace

int downloadApplicationChecksum(const std::string& host, uint16_t port, const std::string& name,
                                const std::string& protocol, uint8_t digest[16], int* digestLength,
                                const SignedChecksumFile& verifier, const LauncherRequestSender& send) {
    // Cleared first, so that each failure below leaves a length of 0.
    if (digestLength != nullptr)
        *digestLength = 0;
    // Only TLS is spoken to an Access Point.
    if (protocol != "https" || digest == nullptr || digestLength == nullptr)
        return launcher::kAccessPointRequestFailed;
    WinInetRequest request("GET", host, port, "/zo/" + name + ".sfv", kUserAgent);
    std::string body;
    bool tooLong = false;
    // A body past the largest valid file is abandoned at once rather than held.
    request.setBodySink([&body, &tooLong](const char* data, size_t size) {
        // The flag stays set once raised. With 1000 bytes held, 23 more are accepted and 24 are
        // not, and the piece that crosses the limit is not stored.
        tooLong = tooLong || body.size() + size > ChecksumFileText::kMaximumLength;
        if (!tooLong)
            body.append(data, size);
        return !tooLong;
    });
    // The flag is tested as well, so a cut-off body is refused however the sender reports the
    // stopped transfer.
    if (!send(request, kLauncherNoCacheHeaders, "") || tooLong)
        return launcher::kAccessPointRequestFailed;
    const std::optional<platform::Md5Digest> verified = verifier.verify(body);
    if (!verified)
        return launcher::kAccessPointRequestFailed;
    // The caller's buffer is written only here, so it keeps its old content on failure.
    std::copy(verified->begin(), verified->end(), digest);
    *digestLength = static_cast<int>(verified->size());
    return 0;
}

int downloadApplicationChecksum(const std::string& host, uint16_t port, const std::string& name,
                                const std::string& protocol, uint8_t digest[16], int* digestLength) {
    // Made at the first call and shared by later ones.
    static const SignedChecksumFile builtIn;
    return downloadApplicationChecksum(host, port, name, protocol, digest, digestLength, builtIn);
}
