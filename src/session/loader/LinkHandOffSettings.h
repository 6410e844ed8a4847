#pragma once

#include "session/loader/LoaderProtocol.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// How a second instance hands its link to the running one.
struct LinkHandOffSettings {
    // The running instance's UDP port on 127.0.0.1.
    uint16_t serverPort = loader::kFirstPort;
    // From the send, and then from the acknowledgement; datagrams of other senders do not extend
    // them.
    int ackTimeoutMs = 10000;
    int replyTimeoutMs = 120000;
    // Only a server of this user is talked to; none: the program's effective user.
    std::optional<uint32_t> ownerUid;
    // Opens an http:// or https:// address the reply names (the application starts xdg-open with
    // it as the one argument); null: nothing is opened.
    std::function<void(const std::string& url)> openUrl;
};
