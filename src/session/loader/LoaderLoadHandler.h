#pragma once

#include "session/loader/LoaderActions.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Serves one LOAD from the bytes that arrived: the acknowledgement, the load on this thread, the
// reply. The same for a datagram and for a connection; only the way back differs.
class LoaderLoadHandler {
public:
    // Puts one message on the way back to the requester; false when it could not.
    using Send = std::function<bool(const uint8_t* bytes, std::size_t count)>;

    explicit LoaderLoadHandler(const LoaderActions& actions) : actions(actions) {}

    // The handle of the configuration loaded, 0 when none was. full: the requester may not hold
    // one more configuration, and is told so in a failure reply.
    uint32_t serve(const uint8_t* data, std::size_t size, const Send& send, bool full);

private:
    const LoaderActions& actions;
};
