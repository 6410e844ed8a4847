#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One LOAD: what the server reads of it, and the form the client of this program sends.
struct LoaderLoadRequest {
    enum class Parse {
        Ready,
        Ignored, // too short, another type, or a host too long
        Cut,     // ends inside the port or the configuration name
    };

    LoaderLoadRequest() = default;
    // The cookie text is a secret.
    ~LoaderLoadRequest();
    LoaderLoadRequest(const LoaderLoadRequest&) = delete;
    LoaderLoadRequest& operator=(const LoaderLoadRequest&) = delete;

    // Reads the received bytes (at most kMaxMessage are looked at); the length field is not.
    Parse parse(const uint8_t* data, std::size_t size);

    // Whether the bytes received so far hold a LOAD up to its configuration name's NUL and, when
    // withText, also the NUL of the text after it (the form this program's client sends): a LOAD
    // whose length field overstates is served without waiting for bytes that never come.
    static bool holdsNamedLoad(const uint8_t* data, std::size_t size, bool withText);

    // The LOAD of a link handed to the running instance: request id 0 and an empty cookie text.
    // Empty when it would exceed kMaxMessage bytes.
    static std::vector<uint8_t> encodeLink(const std::string& host, uint16_t port, const std::string& name);

    uint8_t requestId[4] = {0, 0, 0, 0}; // echoed unchanged
    std::string host;
    uint16_t port = 0;
    std::string name;
    bool hasCookies = false;
    std::string cookies;
};
