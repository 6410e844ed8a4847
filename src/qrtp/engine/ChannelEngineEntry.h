#pragma once

#include "base/objects/Reference.h"

#include <cstdint>
#include <memory>
#include <string>

class QRTPChannelEngine;
class SSLSocket;

// One registered connection to an Access Point. The socket is deleted only after the engine's
// thread has ended.
struct ChannelEngineEntry {
    Reference<QRTPChannelEngine> engine;
    std::unique_ptr<SSLSocket> socket;
    std::string host;
    uint16_t port = 0;
    bool lossTaken = false; // named by takeLostChannelEngines already
};
