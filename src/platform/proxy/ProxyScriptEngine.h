#pragma once

#include <string>

namespace platform {

// The child's side of ProxyScriptRunner: runs the script on a fresh JavaScript heap that holds the
// standard language, the PAC helper functions and natives that ask the parent over the socket, and
// sends the answer of FindProxyForURL(url, host) (or a failure). Only a freshly forked child calls
// it; the result is the child's exit code.
int runProxyScriptChild(int socket, const std::string& script, const std::string& url,
                        const std::string& host);

// The PAC helper functions written in JavaScript (the ones that need no lookup).
const char* proxyScriptLibrary();

} // namespace platform
