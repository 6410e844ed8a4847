#pragma once

#include <string>

namespace platform {

// Where proxy configuration scripts come from; tests give a fake.
class ProxyScriptSource {
public:
    virtual ~ProxyScriptSource() = default;
    // The script at the URL; false when it cannot be had.
    virtual bool fetch(const std::string& url, std::string& script) = 0;
};

} // namespace platform
