/*
 * Runs the engine thread: pass() is repeated until it returns false or throws, and each pass does
 * one thing, collecting closed channels, taking the idle step or reading and dispatching one
 * record. After the loop the remaining channels are closed, then the socket, and the thread waits
 * for stop(). The lock protects the channel list and the stream but is let go before receivers are
 * called, so their callbacks may use the engine again.
 */
#include "qrtp/QRTPChannelEngine.h"

#include "base/Ezo.h"
#include "base/Logger.h"
#include "base/ScopedLock.h"
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "qrtp/QRTPChannel.h"
#include "qrtp/QRTPChannelReceiver.h"
#include "qrtp/QRTPRecordTypes.h"
#include "qrtp/QRTPTunnel.h"
#include "qrtp/SSLSocket.h"

#include <vector>

namespace {

constexpr uint32_t kConnectionError = 5030010;
constexpr uint32_t kInternalError = 5030015;

} // namespace

void QRTPChannelEngine::run() {
    setName("QRTPChannelEngine");
    // One buffer serves every pass, so a payload given to dispatch is overwritten by the next
    // read.
    std::vector<uint8_t> buffer(QRTPRecordStream::MAX_PAYLOAD);
    try {
        while (pass(buffer.data())) {
        }
    } catch (const Ezo& error) {
        LOG_TRACE("Caught Exception (%d)", static_cast<int>(error.getCode()));
        // Marked bad first, so the registry stops handing out this engine while the receivers are
        // being told.
        bad = true;
        failAll(error);
    } catch (...) {
        logEscapedException("QRTPChannelEngine");
        bad = true;
    }
    LOG_INFO("-> Channel engine is going to quit, close all the active channels");
    // Comes before the socket is closed, so that the CLOSE records can still be written.
    closeAll();
    {
        ScopedLock guard(&lock);
        socket->close();
    }
    // The owner's stop() is what lets the thread give back its reference: the engine never goes
    // while the owner that made it still uses its pointer.
    stopSignal.wait(-1);
}

// True asks for another pass, false ends the loop quietly; an Ezo ends it through failAll.
bool QRTPChannelEngine::pass(uint8_t* buffer) {
    gate.wait();
    if (stopping)
        return false;
    if (wake.isSignalled()) {
        // Cleared before collecting: a channel released during the collection signals again and is
        // found by the next pass.
        wake.clear();
        collectClosingChannels();
        idleStep();
        return !stopping;
    }
    int fd = -1;
    bool pending = false;
    {
        ScopedLock guard(&lock);
        if (stopping)
            return false;
        fd = socket->socket();
        // The TLS layer may already hold bytes taken off the socket. The socket would then not
        // become readable for them, and waiting would delay them by up to the poll interval.
        pending = socket->hasPendingData();
    }
    if (fd < 0) {
        bad = true;
        LOG_DEBUG("Detected Connection Problems, Connection Reset by Peer. pos:%u", 272u);
        return false;
    }
    if (!pending) {
        uint32_t error = 0;
        switch (platform::waitReadable(fd, pollIntervalMs.load(), &wake, error)) {
        case platform::WaitResult::Woken:
            return true; // the next pass collects
        case platform::WaitResult::TimedOut:
            idleStep();
            return !stopping;
        case platform::WaitResult::Failed:
            // A wait that fails during a stop is an ordinary end and is not reported to the
            // receivers.
            if (stopping)
                return false;
            bad = true;
            failAll(Ezo(kInternalError));
            return false;
        case platform::WaitResult::Ready:
            break;
        }
    }
    uint8_t type = 0;
    uint16_t channel = 0;
    int result = 0;
    {
        ScopedLock guard(&lock);
        // stop() may have come during the wait, when the lock was free.
        if (stopping)
            return false;
        result = stream.readQRTPRecord(buffer, QRTPRecordStream::MAX_PAYLOAD, type, channel);
    }
    if (result == QRTPRecordStream::NOTHING_YET)
        return true;
    // Checked ahead of the general negative case. The end of the stream returns instead of
    // throwing, so receivers get only onChannelDisconnect from closeAll, while a read error first
    // brings them onChannelError.
    if (result == QRTPRecordStream::END_OF_STREAM || stopping) {
        bad = true;
        LOG_DEBUG("Detected Connection Problems, Connection Reset by Peer. pos:%u", 272u);
        return false;
    }
    if (result < 0) {
        bad = true;
        LOG_DEBUG("Detected Connection Problems, Connection Error. pos:%u", 277u);
        throw Ezo(kConnectionError);
    }
    dispatch(buffer, result, type, channel);
    return true;
}

// With the default interval a quiet engine pings at 10 idle seconds and sends no second ping while
// pong is false. At 90 seconds it is removed if its users are 0; with one user it stays.
void QRTPChannelEngine::idleStep() {
    ScopedLock guard(&lock);
    const int64_t idle = platform::Clock::current().wallSeconds() - lastTraffic;
    if (idle >= PING_AFTER_SECONDS && pong) {
        // An unanswered ping only stops further pings; it does not make the engine bad.
        try {
            stream.writeQRTPRecord(nullptr, 0, QRTP_RECORD_PING, 0);
        } catch (const Ezo&) {
        }
        pong = false;
    }
    if (idle >= IDLE_REMOVAL_SECONDS && users <= 0 && !stopping) {
        // The registry takes the module lock first and the engine lock second, so holding this one
        // into removeChannelEngine could deadlock. A user who arrives in the gap is noticed there,
        // as it checks the count again.
        guard.unlock();
        LOG_AT(0, "--Removed channel engine as no seen traffic in 90s");
        QRTPTunnel::removeChannelEngine(this);
    }
}

void QRTPChannelEngine::collectClosingChannels() {
    std::vector<QRTPChannel*> moved;
    {
        ScopedLock guard(&lock);
        for (auto it = channels.begin(); it != channels.end();) {
            if ((*it)->state == QRTPChannel::CLOSING || (*it)->state == QRTPChannel::OBSOLETE) {
                moved.push_back(*it);
                it = channels.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The last listed goes first: channels 3, 5 and 9 are closed as 9, 5, 3.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it)
        close(*it);
}

// The channel must already be off the list, since it is deleted at the end even if the receiver
// throws an Ezo. A CLOSE that cannot be written does not keep the receiver from being told.
void QRTPChannelEngine::close(QRTPChannel* channel) {
    try {
        if (!channel->silent) {
            static const uint8_t kClose = 0;
            writeDirect(&kClose, 1, QRTP_RECORD_CLOSE, channel->id, "Failed to send Close. pos:619");
        }
        QRTPChannelReceiver* receiver = nullptr;
        {
            ScopedLock guard(&lock);
            if (channel->state == QRTPChannel::OBSOLETE) {
                LOG_AT(0, "2-> Detected channel receiver was obsolete, no disconnect required. Channel ID:%u",
                       static_cast<unsigned>(channel->id));
            } else {
                receiver = channel->receiver;
                // Under the lock, as every other change of it (a receiver may serve several channels).
                if (receiver != nullptr && receiver->getChannel() == channel)
                    receiver->setChannel(nullptr);
            }
        }
        if (receiver != nullptr) {
            receiver->onChannelDisconnect(channel);
            channel->receiver = nullptr;
            channel->owner = nullptr;
        }
    } catch (const Ezo&) {
    }
    delete channel;
}

// Works on a copy, because receivers are called without the lock and may change the list. An Ezo
// from one does not keep the others from hearing; the channels stay listed for closeAll.
void QRTPChannelEngine::failAll(const Ezo& error) {
    std::vector<std::pair<QRTPChannel*, QRTPChannelReceiver*>> targets;
    {
        ScopedLock guard(&lock);
        for (QRTPChannel* channel : channels) {
            if (channel->receiver != nullptr &&
                (channel->state == QRTPChannel::OFFERED || channel->state == QRTPChannel::OPEN))
                targets.emplace_back(channel, channel->receiver);
        }
    }
    for (auto& [channel, receiver] : targets) {
        try {
            receiver->onChannelError(channel, error);
        } catch (const Ezo&) {
        }
    }
}

// closed is set first, so openChannel refuses new channels while the list empties. The lock is
// free during each close(), so the loop takes the front anew each time and holds no iterator.
void QRTPChannelEngine::closeAll() {
    ScopedLock guard(&lock);
    closed = true;
    while (!channels.empty()) {
        QRTPChannel* channel = channels.front();
        channels.pop_front();
        // OBSOLETE is kept, because close() must not call a receiver that is gone.
        if (channel->state != QRTPChannel::OBSOLETE)
            channel->state = QRTPChannel::CLOSING;
        channel->references = 0;
        guard.unlock();
        close(channel);
        guard.relock(&lock);
    }
}
