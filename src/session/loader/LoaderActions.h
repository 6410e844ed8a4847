#pragma once

#include <cstdint>
#include <functional>
#include <string>

class Ezo;
struct LoaderLoadRequest;

// What the loader asks of the session controller; each runs on the loader thread.
struct LoaderActions {
    // Loads the configuration and returns its handle; throws Ezo on failure.
    std::function<uint32_t(const LoaderLoadRequest& request, std::string& redirectUrl,
                           std::string& redirectTarget)>
        load;
    std::function<void(uint32_t handle)> unload;
    std::function<void(const Ezo& error)> alert;
    // After a failed load.
    std::function<void()> loadFailed;
    // Once both sockets listen.
    std::function<void()> listening;
};
