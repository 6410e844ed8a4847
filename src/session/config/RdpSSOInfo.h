#pragma once

#include <cstdint>
#include <string>

// The remote-desktop single sign-on data of one load; kept by the loading code, not by the
// configuration.
struct RdpSSOInfo {
    std::string username;
    std::string password;
    std::string domain;
    std::string host;
    uint32_t port = 3389;
};
