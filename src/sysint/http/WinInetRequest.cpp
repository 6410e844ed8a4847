/*
 * Holds one request's fixed parts and refills the variable ones on each send: header lines, body,
 * proxy credentials, time-out and extra certificate file. The answer replaces the previous one in
 * last, which header then searches. Because of that, the reference send returns shows the newer
 * answer after another send.
 */
#include "sysint/http/WinInetRequest.h"

#include "app/api/AmbrelRegistry.h"
#include "base/system/RegistryUtilities.h"
#include "platform/files/SecureWipe.h"
#include "platform/http/HttpClient.h"
#include "sysint/http/WinInetProxyCredentials.h"

#include <strings.h>

namespace {

std::string extraCaFile() {
    char file[256] = {};
    // An unreadable setting gives an empty file name instead of failing the send.
    if (readRegistryString(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, AmbrelRegistry::kExtraCaFile,
                           file, sizeof file) != 0)
        return "";
    return file;
}

} // namespace

WinInetRequest::WinInetRequest(std::string verb, std::string host, uint16_t port, std::string object,
                               std::string userAgent) {
    request.method = std::move(verb);
    request.host = std::move(host);
    request.port = port;
    request.path = std::move(object);
    request.userAgent = std::move(userAgent);
}

void WinInetRequest::setLowSpeedAbort(long bytesPerSecond, long seconds) {
    request.lowSpeedBytes = bytesPerSecond;
    request.lowSpeedSeconds = seconds;
}

const platform::HttpResponse& WinInetRequest::send(const std::string& headers, const std::string& body,
                                                   int timeoutSeconds) {
    request.headers.clear();
    // Cuts the text at each CRLF and drops empty lines. For "A:1\r\nB:2" (8 characters) the first
    // end is 3, the next start 5, the second end 8, and 10 ends the loop.
    for (size_t at = 0; at < headers.size();) {
        const size_t end = std::min(headers.find("\r\n", at), headers.size());
        if (end > at)
            request.headers.push_back(headers.substr(at, end - at));
        at = end + 2;
    }
    request.body = body;
    // Emptied first because applyTo leaves the fields alone when no user name is stored;
    // credentials cleared since the last send would otherwise go out again.
    request.proxyUser.clear();
    request.proxyPassword.clear();
    WinInetProxyCredentials::applyTo(request);
    request.connectTimeoutSeconds = timeoutSeconds;
    request.extraCaFile = extraCaFile();
    last = platform::HttpClient::perform(request, bodySink);
    // The password stays in the request only for the duration of the send; the next one fetches it
    // anew.
    platform::secureWipe(request.proxyPassword);
    // The lines may carry cookies; each send gets them anew.
    for (std::string& line : request.headers)
        platform::secureWipe(line);
    request.headers.clear();
    return last;
}

std::optional<std::string> WinInetRequest::header(const std::string& name) const {
    const std::string& text = last.rawHeaders;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t colon = line.find(':');
        // The colon must sit right after a name of the wanted length, so "Location" does not match
        // "Content-Location:", and the status line is passed over.
        if (colon != name.size() || strncasecmp(line.c_str(), name.c_str(), name.size()) != 0)
            continue;
        size_t from = colon + 1;
        while (from < line.size() && (line[from] == ' ' || line[from] == '\t'))
            ++from;
        size_t to = line.size();
        while (to > from && (line[to - 1] == '\r' || line[to - 1] == ' ' || line[to - 1] == '\t'))
            --to;
        return line.substr(from, to - from);
    }
    return std::nullopt;
}
