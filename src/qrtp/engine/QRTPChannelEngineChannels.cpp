/*
 * Ends channels and tells their receivers, calling them without the engine lock. A collection of
 * given-up channels and the final shutdown both take a channel off the list under the lock, then
 * pass it to close(), which sends CLOSE, notifies the receiver and deletes the channel or parks it
 * until its last reference goes. Reporting an error leaves the channels listed. Each callback runs
 * under a CallbackMark, which detachReceiver waits on.
 */
#include "qrtp/engine/QRTPChannelEngine.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/threads/ScopedLock.h"
#include "qrtp/engine/QRTPChannelReceiver.h"
#include "qrtp/record/QRTPRecordTypes.h"

#include <optional>
#include <utility>
#include <vector>

QRTPChannelEngine::CallbackMark::CallbackMark(QRTPChannelEngine& engine, QRTPChannelReceiver* receiver)
    : engine(engine) {
    std::lock_guard<std::mutex> guard(engine.callbackMutex);
    // Made while the engine lock is held, so the order is engine lock, then callbackMutex;
    // detachReceiver lets go of the first before it takes the second.
    previous = std::exchange(engine.calling, receiver);
}

QRTPChannelEngine::CallbackMark::~CallbackMark() {
    {
        std::lock_guard<std::mutex> guard(engine.callbackMutex);
        // Back to the outer call's receiver, not null: a detach of that one must go on waiting.
        engine.calling = previous;
    }
    engine.callbackEnded.notify_all();
}

void QRTPChannelEngine::collectClosingChannels() {
    // Gathered first, because close() calls receivers and must not run under the lock.
    std::vector<QRTPChannel*> moved;
    {
        ScopedLock guard(&lock);
        for (auto it = channels.begin(); it != channels.end();) {
            const QRTPChannel::State state = (*it)->state;
            if (state == QRTPChannel::State::Closing || state == QRTPChannel::State::Obsolete) {
                moved.push_back(*it);
                it = removeFromList(it);
            } else {
                ++it;
            }
        }
    }
    // Last listed goes first: A, B, C are closed as C, B, A.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it)
        close(*it);
}

void QRTPChannelEngine::close(QRTPChannel* channel) {
    try {
        if (!channel->silent) {
            static const uint8_t kClose = 0;
            writeDirect(&kClose, 1, QRTP_RECORD_CLOSE, channel->id, "Failed to send Close.");
        }
        QRTPChannelReceiver* receiver = nullptr;
        // Declared outside the locked block so that it lasts until the callback has returned or
        // thrown.
        std::optional<CallbackMark> mark;
        {
            ScopedLock guard(&lock);
            if (channel->state == QRTPChannel::State::Obsolete) {
                LOG_AT(0, "2-> Detected channel receiver was obsolete, no disconnect required. Channel ID:%u",
                       static_cast<unsigned>(channel->id));
            } else {
                receiver = channel->receiver;
                // Under the lock, as every other change of it (a receiver may serve several channels).
                if (receiver != nullptr && receiver->getChannel() == channel)
                    receiver->setChannel(nullptr);
                if (receiver != nullptr)
                    mark.emplace(*this, receiver);
            }
        }
        if (receiver != nullptr)
            receiver->onChannelDisconnect(channel);
    } catch (const Ezo&) {
    }
    ScopedLock guard(&lock);
    channel->receiver = nullptr;
    channel->owner = nullptr;
    if (channel->references > 0) {
        // Someone still holds it (a prompt waiting for the dispatcher): it goes with the last
        // reference, and nothing more is sent for it.
        channel->state = QRTPChannel::State::Closed;
        // dropReference deletes only closed channels it finds here; the destructor frees the rest.
        ended.insert(channel);
        return;
    }
    delete channel;
}

void QRTPChannelEngine::failAll(const Ezo& error) {
    std::vector<QRTPChannel*> targets;
    {
        ScopedLock guard(&lock);
        for (QRTPChannel* channel : channels)
            if (channel->receiver != nullptr && channel->isActive())
                targets.push_back(channel);
    }
    // Listed channels are taken off the list by this thread only: each is still there.
    for (QRTPChannel* channel : targets) {
        QRTPChannelReceiver* receiver = nullptr;
        std::optional<CallbackMark> mark;
        {
            ScopedLock guard(&lock);
            // Looked up again, since an earlier callback or another thread may have detached the
            // receiver or given up the channel since the list was copied.
            receiver = channel->isActive() ? channel->receiver : nullptr;
            if (receiver != nullptr)
                mark.emplace(*this, receiver);
        }
        if (receiver == nullptr)
            continue;
        // One receiver that throws does not keep the others from hearing of the error.
        try {
            receiver->onChannelError(channel, error);
        } catch (const Ezo&) {
        }
    }
}

void QRTPChannelEngine::closeAll() {
    ScopedLock guard(&lock);
    // openChannel and connectChannel test this under the same lock, so neither lists a channel
    // from here on.
    closed = true;
    // Starts from the front each time, as the list may change while the lock is let go.
    while (!channels.empty()) {
        QRTPChannel* channel = channels.front();
        removeFromList(channels.begin());
        // Obsolete stays, so close() skips the receiver; Closing keeps a last release during the
        // callback from asking for another collection.
        if (channel->state != QRTPChannel::State::Obsolete)
            channel->state = QRTPChannel::State::Closing;
        guard.unlock();
        close(channel);
        guard.relock(&lock);
    }
}
