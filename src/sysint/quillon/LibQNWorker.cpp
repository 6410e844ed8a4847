/*
 * Runs one thread that keeps the connection to the service and moves requests and replies between
 * it and the queue. Atomic flag bits form the state machine: step acts on them when the notify
 * event wakes the loop, while onEvent moves a connection from connecting through the challenge to
 * ready. Failures mostly lead to restart, which closes the connection and connects again after a
 * pause. Once the thread runs, the connection is used on that thread alone; the queue is shared
 * with callers and touched under its lock.
 */
#include "sysint/quillon/LibQNWorker.h"

#include "platform/net/SocketPoll.h"
#include "platform/process/NativeThread.h"
#include "platform/system/Clock.h"
#include "sysint/quillon/LibQN.h"
#include "sysint/quillon/LibQNChallenge.h"
#include "sysint/quillon/LibQNLog.h"
#include "sysint/quillon/LibQNReply.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

int64_t now() {
    return platform::Clock::current().monotonicMilliseconds();
}

} // namespace

LibQNWorker::LibQNWorker(const LibQNSettings& settings, StatusFunction statusFunction, void* statusData)
    : settings(settings), statusFunction(statusFunction), statusData(statusData) {}

// Must run on another thread than the worker's own, so not from the status function, because a
// thread cannot join itself. If start was not called or failed, there is nothing to join.
LibQNWorker::~LibQNWorker() {
    if (thread.joinable()) {
        setFlags(HELPER_ST_EXIT);
        thread.join();
    }
}

bool LibQNWorker::start() {
    // Stored before the thread exists, so its first look at the flags finds HELPER_ST_START. This
    // overwrites bits set earlier.
    flags.store(HELPER_ST_START);
    try {
        thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        libqn_log(1, "[LibQN] FAILED TO CREATE NEW THREAD");
        return false;
    }
    // Makes the first wait return at once, so the connection is tried without waiting out a retry
    // period.
    notifyEvent.signal();
    return true;
}

// The bit goes in before the signal; the other way round, the thread could wake, clear the event,
// read the old flags and sleep again.
void LibQNWorker::setFlags(uint32_t bits) {
    flags.fetch_or(bits);
    notifyEvent.signal();
}

// Signals too, so that the loop comes back to step for the bits that remain.
void LibQNWorker::clearFlags(uint32_t bits) {
    flags.fetch_and(~bits);
    notifyEvent.signal();
}

// Takes several turns of the loop: STOP closes the connection, START_DELAY becomes START, and
// START connects. From 0x101 the flags go to 0x100, 0x02 and then, once connect succeeds, 0x04.
void LibQNWorker::restart() {
    setFlags(HELPER_ST_STOP | HELPER_ST_START_DELAY);
}

// Runs on the worker's thread with the queue unlocked, so a slow status function holds up sending
// and receiving.
void LibQNWorker::report(int status) {
    if (statusFunction != nullptr)
        statusFunction(statusData, status);
}

// The lock is released before the loop sleeps, so callers can queue requests during the wait.
int64_t LibQNWorker::waitTime() {
    std::lock_guard<std::mutex> guard(requests.lock());
    return requests.expire(now(), settings.retryPeriodMs);
}

void LibQNWorker::run() {
    platform::NativeThread::setCurrentName("HelperClientThread");
    while ((flags.load() & HELPER_ST_EXIT) == 0) {
        // Expiry runs first, so the wait is never 0 for a deadline already handled.
        const int64_t timeout = waitTime();
        std::vector<platform::PollEntry> entries;
        // Without a connection only the notify event and the timeout can end the wait.
        if (connection)
            entries.push_back({connection->socket(), connection->interest(), 0});
        uint32_t error = 0;
        const platform::WaitResult result =
            platform::waitSockets(entries, static_cast<int>(timeout), &notifyEvent, error);
        if (result == platform::WaitResult::TimedOut) {
            // What lets a delayed start proceed.
            notifyEvent.signal();
        } else if (result == platform::WaitResult::Failed) {
            // A failed wait ends the thread for good; callers still waiting then run into their
            // own timeouts.
            flags.fetch_or(HELPER_ST_STOP | HELPER_ST_EXIT);
        } else if (result == platform::WaitResult::Woken) {
            // Cleared before step reads the flags, so a signal that arrives meanwhile causes
            // another turn instead of being lost.
            notifyEvent.clear();
            step();
        } else if (connection) {
            onEvent(connection->handle(entries.front().ready));
        }
    }
    connection.reset();
    libqn_log(4, "[LibQN] THREAD STOPPED");
}

// Handles one state per call, in order of priority, and relies on a further signal for the rest.
// With STOP and START both set, the old connection is closed before a new one is opened.
void LibQNWorker::step() {
    const uint32_t state = flags.load();
    if ((state & HELPER_ST_STOP) != 0) {
        libqn_log(4, "[LibQN] HELPER_ST_STOP");
        connection.reset();
        clearFlags(HELPER_ST_STOP | HELPER_ST_READY);
    } else if ((state & HELPER_ST_EXIT) != 0) {
        libqn_log(4, "[LibQN] HELPER_ST_EXIT");
    } else if ((state & HELPER_ST_START) != 0) {
        libqn_log(4, "[LibQN] HELPER_ST_START");
        auto fresh = std::make_unique<LibQNConnection>();
        platform::Ipv4Endpoint peer;
        if (platform::parseIpv4(settings.address, peer.address)) {
            peer.port = htons(settings.port);
            // If the address does not parse or connect fails, START stays set and the next wakeup,
            // at the latest after the wait times out, tries again.
            if (fresh->connect(peer)) {
                connection = std::move(fresh);
                flags.fetch_and(~HELPER_ST_START);
                setFlags(HELPER_ST_CONNECTING);
            }
        }
    } else if ((state & HELPER_ST_START_DELAY) != 0) {
        libqn_log(4, "[LibQN] HELPER_ST_START_DELAY");
        // Without a signal: the start waits for the end of the next wait period.
        flags.fetch_and(~HELPER_ST_START_DELAY);
        flags.fetch_or(HELPER_ST_START);
    } else if ((state & (HELPER_ST_QUEUED | HELPER_ST_READY)) == (HELPER_ST_QUEUED | HELPER_ST_READY)) {
        // A result of 0 also clears the bit, since the Writable event resumes sending without
        // looking at it.
        if (sendQueued() >= 0)
            flags.fetch_and(~HELPER_ST_QUEUED);
    }
}

void LibQNWorker::onEvent(LibQNConnection::Event event) {
    using Event = LibQNConnection::Event;
    // A snapshot from before the event: the Closed and Error cases clear the flags and still need
    // to know whether the challenge was pending.
    const uint32_t state = flags.load();
    switch (event) {
    case Event::None:
        return;
    case Event::Connected:
        libqn_log(5, "[LibQN] CLIENT: CONNECTED TO SERVICE");
        if ((state & HELPER_ST_CONNECTING) != 0) {
            flags.fetch_and(~HELPER_ST_CONNECTING);
            setFlags(HELPER_ST_CHALLENGE);
        }
        return;
    case Event::Data:
        if ((state & HELPER_ST_CHALLENGE) != 0) {
            libqn_log(5, "[LibQN] CLIENT: RECEIVED CHALLENGE FROM QUILLON");
            // Cleared before the answer is made, so a close from here on leads to a restart and is
            // not taken for a refusal.
            clearFlags(HELPER_ST_CHALLENGE);
            if (!handleChallenge())
                restart();
        } else if ((state & HELPER_ST_READY) != 0) {
            if (!handleReply())
                restart();
        }
        return;
    case Event::Writable:
        // Requests are held back until the whole challenge response has left the buffer; only then
        // does the connection count as ready.
        if ((state & HELPER_ST_SEND_PENDING) != 0 && connection->sendEmpty()) {
            flags.fetch_and(~HELPER_ST_SEND_PENDING);
            setFlags(HELPER_ST_READY);
            libqn_log(5, "[LibQN] CLIENT: AUTHENTICATED AND READY");
            report(1);
        }
        // A send that waits for room goes on at the next write-ready.
        if ((flags.load() & HELPER_ST_READY) != 0 && sendQueued() < 0)
            restart();
        return;
    case Event::Closed:
    case Event::Error:
        libqn_log(5, event == Event::Closed ? "[LibQN] CLIENT: CONNECTION CLOSED"
                                            : "[LibQN] CLIENT: CONNECTION ERROR");
        // Every state bit goes but the exit: a destroy under way must not be lost.
        flags.fetch_and(~(0xFFu & ~HELPER_ST_EXIT));
        // Before its challenge the service closes only on a peer it does not serve (not a member
        // of its client group, or over its connections per user): trying again would only make
        // the caller wait. The context stays without a connection.
        if ((state & HELPER_ST_CHALLENGE) != 0) {
            // No START bit is set on this path, so the loop goes on without connecting again.
            connection.reset();
            report(LIBQN_STATUS_REFUSED);
            return;
        }
        restart();
        return;
    }
}

bool LibQNWorker::handleChallenge() {
    uint32_t length = 0;
    // The response is written straight into the connection's send buffer, so send needs only its
    // length.
    const LibQNChallengeResult result =
        libqn_answer_challenge(connection->frame(), connection->frameLength(), settings,
                               connection->sendBuffer(), LibQNConnection::kBufferSize, &length);
    if (result == LibQNChallengeResult::Upgrade) {
        // Reported to the status function, yet the false result still makes onEvent restart the
        // connection.
        report(2);
        return false;
    }
    if (result != LibQNChallengeResult::Answered)
        return false;
    const int sent = connection->send(length);
    if (sent < 0) {
        libqn_log(4, "[LibQN] FAILED TO SEND RESPONSE");
        libqn_log(1, "[LibQN] COULD NOT SEND RESPONSE TO CHALLENGE");
        return false;
    }
    if (sent == 0) {
        libqn_log(5, "[LibQN] CLIENT: WAITING UNTIL SEND IS COMPLETE");
        setFlags(HELPER_ST_SEND_PENDING);
        return true;
    }
    libqn_log(5, "[LibQN] CLIENT: AUTHENTICATED AND READY");
    setFlags(HELPER_ST_READY);
    report(1);
    return true;
}

bool LibQNWorker::handleReply() {
    LibQNReply reply;
    if (!libqn_read_reply(connection->frame(), connection->frameLength(), reply))
        return false;
    // Held from the lookup through the completion, so a caller that times out cannot remove and
    // free the request during the copy.
    std::lock_guard<std::mutex> guard(requests.lock());
    LibQNRequest* request = requests.find(reply.id);
    if (request == nullptr) {
        // A request its caller gave up (or sent without waiting) may still be answered; the
        // connection and the other requests on it are fine.
        libqn_log(4, "[LibQN] COULD NOT FIND REQUEST (TIMEOUT?)");
        return true;
    }
    // A frame longer than the request's buffer is cut to its size.
    request->length = std::min(connection->frameLength(), LibQNRequest::kMessageSize);
    std::memcpy(request->message, connection->frame(), request->length);
    // Set before the completion, as the caller hands the frame to its reader only in this state.
    request->state = LibQNRequestState::Answered;
    requests.complete(request, static_cast<int>(reply.status));
    return true;
}

int LibQNWorker::sendQueued() {
    for (;;) {
        // The connection has one send buffer, so the next request may be copied in only after the
        // last one has left it.
        if (!connection->sendEmpty())
            return 0;
        uint32_t length = 0;
        // The request may be freed by its caller once the lock is left; only its id is kept.
        uint32_t id = 0;
        {
            std::lock_guard<std::mutex> guard(requests.lock());
            LibQNRequest* request = requests.firstQueued();
            if (request == nullptr)
                return 1;
            id = request->id;
            length = request->length;
            std::memcpy(connection->sendBuffer(), request->message, length);
            request->state = LibQNRequestState::Sending;
        }
        const int sent = connection->send(length);
        // On 0 the request stays in Sending; its bytes are already in the send buffer, and
        // Writable goes on from there.
        if (sent <= 0)
            return sent;
        std::lock_guard<std::mutex> guard(requests.lock());
        // Looked up again because the caller may have timed out and freed the request while the
        // lock was open.
        if (LibQNRequest* still = requests.find(id);
            still != nullptr && still->state == LibQNRequestState::Sending)
            still->state = LibQNRequestState::Sent;
    }
}
