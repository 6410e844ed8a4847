#pragma once

#include "platform/http/HttpRequest.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

// Stands for a WinINet request handle opened with INTERNET_FLAG_SECURE: one HTTPS request to a
// server that can be sent several times (after a proxy's 407, with new credentials), keeping what
// the last answer said. Belongs to one thread.
class WinInetRequest {
public:
    WinInetRequest(std::string verb, std::string host, uint16_t port, std::string object,
                   std::string userAgent);

    // Sends the request once with the current proxy credentials and, when timeoutSeconds is not 0,
    // that connect time-out. headers: "Name:value" lines separated by CRLF. Trusts the system's
    // certificate authorities and those of the user's "ExtraCAFile" setting.
    const platform::HttpResponse& send(const std::string& headers, const std::string& body,
                                       int timeoutSeconds);
    const platform::HttpResponse& response() const { return last; }
    const std::string& host() const { return request.host; }

    // The value of the first header of that name (any case) in the last answer; none when absent.
    std::optional<std::string> header(const std::string& name) const;

    // Where the body of a 200 answer goes (dropped when none).
    void setBodySink(platform::HttpBodySink sink) { bodySink = std::move(sink); }
    void setLowSpeedAbort(long bytesPerSecond, long seconds);
    void setCancel(const std::atomic<bool>* flag) { request.cancel = flag; }
    // Told the phases of later sends (a progress window); null for none.
    void setStatusListener(platform::HttpStatusListener* listener) { request.statusListener = listener; }
    // Later sends go on with a server that holds this certificate's key, in place of the chain and
    // name checks: the user accepted the certificate for this request.
    void acceptServerCertificate(const platform::Certificate& certificate) {
        request.pinnedPublicKey = certificate.publicKeyPin();
    }

private:
    platform::HttpRequest request;
    platform::HttpResponse last;
    platform::HttpBodySink bodySink;
};
