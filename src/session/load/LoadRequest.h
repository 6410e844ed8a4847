#pragma once

#include <cstdint>
#include <string>

class LoadProgressWindow;

// What one call of ProxyClient::loadConfiguration asks for, and its progress window.
struct LoadRequest {
    std::string host;
    uint16_t port = 0;
    std::string name; // the configuration; the fallback's once that is tried
    std::string* redirectUrl = nullptr;
    std::string* redirectTarget = nullptr;
    const char* cookies = nullptr;
    const char* exceptAddresses = nullptr;
    bool fromUserInterface = true;
    LoadProgressWindow* progress = nullptr;
};
