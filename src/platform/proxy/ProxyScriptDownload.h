#pragma once

#include "platform/proxy/ProxyScriptSource.h"

namespace platform {

// Downloads proxy configuration scripts with libcurl. Their URLs come from the machine's settings
// or from automatic detection and are mostly plain http (also https, with peer and name checks, and
// file). The request goes direct, never through a proxy; a script over kScriptLimit bytes, a status
// other than 200, a stall or a slow server fails. What comes is only ever run by ProxyScriptRunner.
class ProxyScriptDownload : public ProxyScriptSource {
public:
    static constexpr size_t kScriptLimit = 1u << 20;

    explicit ProxyScriptDownload(long timeLimitMs = 30000);
    bool fetch(const std::string& url, std::string& script) override;

private:
    long timeLimitMs;
};

} // namespace platform
