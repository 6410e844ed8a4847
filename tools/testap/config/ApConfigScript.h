#pragma once

#include "testap/config/ApConfigLog.h"
#include "testap/config/ApDocumentReply.h"
#include "testap/login/ApLoginStep.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace testap {

// How the configuration services of a test Access Point answer document requests and settings
// uploads, and what they received (log()). A test may change it at any time, from any thread;
// the services read it at every request.
class ApConfigScript {
public:
    // Logins scripted ahead per request type; one more throws std::length_error.
    static constexpr size_t kMaxScriptedLogins = 64;

    struct Sync {
        uint8_t status = 0; // SYNC_ACK 82: 0 goes on, 1 a login follows
        bool silent = false;
        std::optional<std::vector<uint8_t>> reply;
    };

    // Documents in parts even when they fit one RESPONSE 23.
    void setAlwaysParts(bool on);
    // The largest piece of a part (1 to ApDocumentReply::kMaxPiece).
    void setPieceSize(size_t bytes);
    ApDocumentReply reply() const;

    // The status that SYNC_ACK 82 carries; with 1 a login form follows on the upload's channel.
    void setSyncStatus(uint8_t status);
    // No SYNC_ACK 82 at all: the client gives up on its own.
    void setSyncSilent(bool on);
    // The answer to every settings upload; nullopt: the folder's settings.xml, else the upload
    // sent back as the settings to take over (settingsAnswer).
    void setSyncReply(std::optional<std::vector<uint8_t>> document);
    Sync sync() const;

    // The next request of that type (CONFIG_REQUEST 22, FILE_REQUEST 25 or SYNC_REQUEST 80)
    // is answered only after these login steps passed; each call scripts one more request.
    void loginBeforeNext(uint8_t requestType, std::vector<ApLoginStep> steps);
    // The same for every request of that type that loginBeforeNext did not script; no steps end it.
    void loginBeforeEvery(uint8_t requestType, std::vector<ApLoginStep> steps);
    // The steps for a request of that type that has just arrived (none: answered at once).
    std::vector<ApLoginStep> takeLogins(uint8_t requestType);
    // A login each connection passes once, as an Access Point keeps an authenticated session:
    // a request that no other login is scripted for waits for these steps until one request of
    // the connection has passed them. No steps end it.
    void loginOncePerConnection(std::vector<ApLoginStep> steps);
    std::vector<ApLoginStep> connectionLogin() const;

    ApConfigLog& log() { return history; }

private:
    template <typename Field, typename Value> void set(Field& field, Value value) {
        std::lock_guard lock(mutex);
        field = std::move(value);
    }

    mutable std::mutex mutex;
    ApDocumentReply replyShape;
    Sync syncAnswer;
    std::map<uint8_t, std::deque<std::vector<ApLoginStep>>> nextLogins;
    std::map<uint8_t, std::vector<ApLoginStep>> everyLogins;
    std::vector<ApLoginStep> perConnection;
    ApConfigLog history;
};

} // namespace testap
