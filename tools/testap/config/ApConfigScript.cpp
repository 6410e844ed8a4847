/*
 * Holds the answers a test prescribes, guarded by one mutex: setters store whole values and
 * getters return copies, so a service works on a consistent snapshot while a test changes the
 * script. Logins are looked up by request type, and a queued one is used up by the request that
 * takes it.
 */
#include "testap/config/ApConfigScript.h"

#include <stdexcept>

namespace testap {

void ApConfigScript::setAlwaysParts(bool on) {
    set(replyShape.alwaysParts, on);
}

void ApConfigScript::setPieceSize(size_t bytes) {
    set(replyShape.pieceSize, bytes);
}

ApDocumentReply ApConfigScript::reply() const {
    std::lock_guard lock(mutex);
    return replyShape;
}

void ApConfigScript::setSyncStatus(uint8_t status) {
    set(syncAnswer.status, status);
}

void ApConfigScript::setSyncSilent(bool on) {
    set(syncAnswer.silent, on);
}

void ApConfigScript::setSyncReply(std::optional<std::vector<uint8_t>> document) {
    set(syncAnswer.reply, std::move(document));
}

ApConfigScript::Sync ApConfigScript::sync() const {
    std::lock_guard lock(mutex);
    return syncAnswer;
}

void ApConfigScript::loginBeforeNext(uint8_t requestType, std::vector<ApLoginStep> steps) {
    std::lock_guard lock(mutex);
    // The limit holds for each request type separately, since every type has its own queue.
    auto& queue = nextLogins[requestType];
    if (queue.size() == kMaxScriptedLogins)
        throw std::length_error("too many logins scripted ahead");
    queue.push_back(std::move(steps));
}

void ApConfigScript::loginBeforeEvery(uint8_t requestType, std::vector<ApLoginStep> steps) {
    std::lock_guard lock(mutex);
    everyLogins[requestType] = std::move(steps);
}

// Queued logins go first, one per request. With one queued and a standing one set, the first
// request gets the queued steps and later ones the standing steps.
std::vector<ApLoginStep> ApConfigScript::takeLogins(uint8_t requestType) {
    std::lock_guard lock(mutex);
    auto next = nextLogins.find(requestType);
    if (next != nextLogins.end() && !next->second.empty()) {
        std::vector<ApLoginStep> steps = std::move(next->second.front());
        next->second.pop_front();
        return steps;
    }
    // Copied rather than moved, because the entry must serve later requests too.
    const auto every = everyLogins.find(requestType);
    return every == everyLogins.end() ? std::vector<ApLoginStep>() : every->second;
}

void ApConfigScript::loginOncePerConnection(std::vector<ApLoginStep> steps) {
    set(perConnection, std::move(steps));
}

std::vector<ApLoginStep> ApConfigScript::connectionLogin() const {
    std::lock_guard lock(mutex);
    return perConnection;
}

} // namespace testap
