#pragma once

#include "session/loader/LoaderProtocol.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {
class EventWaker;
}

// How a second instance hands its link to the running one.
struct LinkHandOffSettings {
    // The running instance's UDP port on 127.0.0.1 and the token its datagrams start with, read
    // from this file (the loader's port file) when it is named, else serverPort and serverToken.
    std::string portFile;
    uint16_t serverPort = loader::kFirstPort;
    loader::DatagramToken serverToken{};
    // The first instance may not listen yet (it has just taken the single-instance lock) or its
    // port file may be left from a copy that died: until the acknowledgement's time-out, a port that
    // is missing or not of this user's is looked up again every retryPauseMs.
    int retryPauseMs = 100;
    // From the start; datagrams of other senders do not extend it.
    int ackTimeoutMs = 10000;
    // After the acknowledgement the link waits for its turn in the running instance (its loads
    // run one at a time, and one may wait on its user): the reply is awaited for as long as the
    // running instance lives, which is looked at every serverCheckMs; a reply that has not come
    // busyNoticeMs after the acknowledgement is told to waiting, once.
    int serverCheckMs = 1000;
    int busyNoticeMs = 2000;
    std::function<void()> waiting;
    // Only a server of this user is talked to; none: the program's effective user.
    std::optional<uint32_t> ownerUid;
    // Opens an http:// or https:// address the reply names (the application starts xdg-open with
    // it as the one argument); null: nothing is opened.
    std::function<void(const std::string& url)> openUrl;
    // Signalled: every wait ends at once (the program is asked to end) with the outcome so far.
    const platform::EventWaker* cancel = nullptr;
};
