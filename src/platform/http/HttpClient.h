#pragma once

#include "platform/http/HttpRequest.h"

namespace platform {

// The HTTPS client in place of WinINet, on libcurl: TLS 1.2 or later, peer and host-name checks
// always on (a failed check ends the request; nothing is retried with weaker checks), the system's
// certificate authorities plus the request's extra file, redirects never followed. Blocks the
// calling thread until the exchange ends; the connect time-out, the low-speed abort and the
// cancel flag bound that wait.
class HttpClient {
public:
    // Performs one request; the body of a 200 answer goes to sink, other bodies are dropped.
    static HttpResponse perform(const HttpRequest& request, const HttpBodySink& sink);
};

} // namespace platform
