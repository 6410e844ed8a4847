#include "qrtp/engine/QRTPChannelEngine.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "platform/net/SocketIo.h"
#include "platform/net/SocketPoll.h"
#include "platform/system/Clock.h"
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/tls/SSLSocket.h"
#include "qrtp/tunnel/QRTPTunnel.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

thread_local const QRTPChannelEngine* runningEngine = nullptr;

constexpr int kReadChunk = 16 * 1024; // the application data of one TLS record
// A pass ends after this many bytes or reads; then the thread writes and looks at its wake-up
// again. Reads of tiny records count too, but many of them make one pass: the pass's own cost
// (a poll, the send queue's lock) stays small beside the records it serves.
constexpr int kReadBytesPerPass = 8 * kReadChunk;
constexpr int kReadsPerPass = 256;
constexpr size_t kWriteChunk = 16 * 1024; // at most one TLS record per write

} // namespace

bool QRTPChannelEngine::onEngineThread() {
    return runningEngine != nullptr;
}

bool QRTPChannelEngine::onThisEngine() const {
    return runningEngine == this;
}

void QRTPChannelEngine::run() {
    setName("QRTPChannelEngine");
    runningEngine = this;
    ReadHold::setForThisThread(readHold);
    queue.consumeOnThisThread();
    output.resize(kWriteChunk);
    try {
        if (!socket->setNonBlocking(true)) {
            bad = true;
            LOG_DEBUG("Detected Connection Problems, Connection Error.");
            throw Ezo(qrtp::kConnectionError);
        }
        while (pass()) {
        }
    } catch (const EndLoop&) {
    } catch (const Ezo& error) {
        LOG_TRACE("Caught Exception (%d)", static_cast<int>(error.getCode()));
        bad = true;
        failAll(error);
    } catch (...) {
        logEscapedException("QRTPChannelEngine");
        bad = true;
    }
    // Senders waiting for room give up now; the CLOSE records of the channels still go out.
    queue.refuse(false);
    LOG_INFO("-> Channel engine is going to quit, close all the active channels");
    closeAll();
    finalFlush();
    queue.refuse(true);
    socket->close();
    runningEngine = nullptr;
    ReadHold::setForThisThread(nullptr);
    // The owner's stop() is what lets the thread give back its reference: the engine never goes
    // while the owner that made it still uses its pointer.
    stopSignal.wait(-1);
}

bool QRTPChannelEngine::pass() {
    if (stopping)
        return false;
    if (collectWanted.exchange(false))
        collectClosingChannels();
    const int64_t untilDeadline = idleStep();
    if (stopping)
        return false;
    if (!writeBlocked)
        flush();
    // Decrypted bytes taken in by a write would not show in poll.
    if (readBlocked && socket->hasPendingData())
        readBlocked = false;
    moreToRead = false;
    if (readable())
        readAvailable();
    if (stopping)
        return false;
    // Answers queued by the receivers go out without another round through poll.
    if (!writeBlocked)
        flush();
    // A collection asked for on this thread signalled nothing: the next pass makes it.
    if (collectWanted.load())
        return true;
    waitForSocket(moreToRead ? 0 : static_cast<int>(untilDeadline));
    return true;
}

int64_t QRTPChannelEngine::idleStep() {
    const int64_t idle = platform::Clock::current().wallSeconds() - lastTraffic;
    int64_t wait = pollIntervalMs.load();
    if (pong) {
        if (idle >= PING_AFTER_SECONDS) {
            // An unanswered ping only stops further pings; it does not make the engine bad.
            try {
                queue.put(nullptr, 0, QRTP_RECORD_PING, 0, QRTPSendQueue::Room::Always, nullptr, 0);
            } catch (const Ezo&) {
            }
            pong = false;
        } else {
            wait = std::min(wait, (PING_AFTER_SECONDS - idle) * 1000);
        }
    }
    if (getUsers() <= 0 && !stopping) {
        if (idle >= IDLE_REMOVAL_SECONDS) {
            LOG_AT(0, "--Removed channel engine as no seen traffic in 90s");
            // Handed to the registry's reaper: this thread neither waits for the module lock nor
            // joins itself. Asked again at each pass while it is still due; the reaper finds
            // nothing to do once the engine is gone or has users again.
            QRTPTunnel::removeChannelEngine(this);
        } else {
            wait = std::min(wait, (IDLE_REMOVAL_SECONDS - idle) * 1000);
        }
    }
    return std::max<int64_t>(wait, 1);
}

bool QRTPChannelEngine::readable() const {
    return gate.isOpen() && !readHold->engaged();
}

void QRTPChannelEngine::readAvailable() {
    QRTPRecordFramer::Record record;
    // Records held back while the gate was closed, or reading was held, go first.
    while (readable() && !stopping && framer.next(record))
        dispatch(record);
    int bytes = 0;
    for (int reads = 0; !readBlocked && reads < kReadsPerPass && bytes < kReadBytesPerPass; ++reads) {
        if (!readable() || stopping)
            return;
        uint8_t* space = framer.space(kReadChunk);
        const int got = socket->recv(space, kReadChunk);
        if (got > 0) {
            bytes += got;
            framer.commit(got);
            // Every record that is complete now, also the second of two in one TLS record.
            while (readable() && !stopping && framer.next(record))
                dispatch(record);
            if (!socket->hasPendingData()) {
                // Poll tells whether more has come: no read that only finds nothing.
                readBlocked = true;
                readWantsWrite = false;
            }
        } else if (got == SSLSocket::WOULD_BLOCK) {
            readBlocked = true;
            readWantsWrite = socket->wantsWrite();
        } else if (got == SSLSocket::NO_APPLICATION_DATA) {
            continue;
        } else if (got == 0) {
            framer.checkEnd(); // a record cut short is a failure, not a reset
            bad = true;
            LOG_DEBUG("Detected Connection Problems, Connection Reset by Peer.");
            throw EndLoop();
        } else {
            bad = true;
            LOG_DEBUG("Detected Connection Problems, Connection Error.");
            throw Ezo(qrtp::kConnectionError);
        }
    }
    moreToRead = !readBlocked;
}

void QRTPChannelEngine::flush() {
    for (;;) {
        if (outputSent == outputLength) {
            outputSent = 0;
            outputLength = queue.take(output.data(), output.size());
            if (outputLength == 0) {
                writeBlocked = false;
                return;
            }
        }
        const int sent =
            socket->send(output.data() + outputSent, static_cast<int>(outputLength - outputSent));
        if (sent > 0) {
            outputSent +=
                static_cast<size_t>(std::min<int>(sent, static_cast<int>(outputLength - outputSent)));
        } else if (sent == SSLSocket::WOULD_BLOCK) {
            writeBlocked = true;
            writeWantsWrite = socket->wantsWrite();
            return;
        } else {
            bad = true;
            LOG_DEBUG("Detected Connection Problems, Failed to send QRTP Record.");
            throw Ezo(qrtp::kConnectionError);
        }
    }
}

void QRTPChannelEngine::waitForSocket(int timeoutMs) {
    const int fd = socket->socket();
    if (fd < 0) {
        bad = true;
        LOG_DEBUG("Detected Connection Problems, Connection Reset by Peer.");
        throw EndLoop();
    }
    unsigned interest = 0;
    if (readable())
        interest |= readBlocked && readWantsWrite ? platform::PollWrite : platform::PollRead;
    else if (!endKept || !gate.isOpen())
        interest |= platform::PollHangUp; // not a byte is read, but the end is seen
    if (writeBlocked)
        interest |= writeWantsWrite ? platform::PollWrite : platform::PollRead;
    if (interest == 0) {
        // Reading is held and nothing waits to be written: only the wake-up counts.
        if (wake.wait(timeoutMs))
            wake.clear();
        return;
    }
    std::vector<platform::PollEntry> entries{{fd, interest, 0}};
    uint32_t error = 0;
    const platform::WaitResult waited = platform::waitSockets(entries, timeoutMs, &wake, error);
    // Cleared only when signalled, before the next pass looks at what the signal was about.
    if (waited == platform::WaitResult::Woken)
        wake.clear();
    // Still paused: a wake-up that resumed reading leaves the end to the reads.
    if ((entries[0].ready & platform::PollHangUp) != 0 && !readable())
        endedWhilePaused(fd);
    if (waited == platform::WaitResult::Ready ||
        (waited == platform::WaitResult::Woken && entries[0].ready != 0)) {
        // Woken with the socket ready too: this pass serves both.
        readBlocked = false;
        writeBlocked = false;
        return;
    }
    switch (waited) {
    case platform::WaitResult::Failed:
        if (stopping)
            throw EndLoop();
        bad = true;
        throw Ezo(qrtp::kInternalError);
    default:
        return;
    }
}

void QRTPChannelEngine::endedWhilePaused(int fd) {
    // What the Access Point sent before its end is still due to the programs that a spent budget
    // holds back, and the hold lets go once the tunnels have spilled: the reads then meet the
    // end. A prompt holds the gate until the user answers, which the Access Point can no longer
    // take, and a connection with nothing left to hand out has nothing more to give.
    if (gate.isOpen() &&
        (framer.buffered() > 0 || socket->hasPendingData() || platform::unreadBytes(fd) > 0)) {
        endKept = true;
        return;
    }
    bad = true;
    LOG_DEBUG("Detected Connection Problems, Connection ended while reading was paused.");
    throw Ezo(qrtp::kConnectionError);
}

void QRTPChannelEngine::finalFlush() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FINAL_FLUSH_MS);
    try {
        for (;;) {
            flush();
            if (!writeBlocked)
                return;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const int fd = socket->socket();
            if (left.count() <= 0 || fd < 0)
                return;
            std::vector<platform::PollEntry> entries{
                {fd, writeWantsWrite ? platform::PollWrite : platform::PollRead, 0}};
            uint32_t error = 0;
            if (platform::waitSockets(entries, static_cast<int>(left.count()), nullptr, error) !=
                platform::WaitResult::Ready)
                return;
            writeBlocked = false;
        }
    } catch (...) {
        // The connection is gone: what is left is dropped with it.
    }
}
