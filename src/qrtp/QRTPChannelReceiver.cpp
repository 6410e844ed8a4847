/*
 * Unlinks a receiver from its channel on destruction, through the engine if there is one, because
 * detachReceiver takes the engine lock.
 */
#include "qrtp/QRTPChannelReceiver.h"

#include "base/Logger.h"
#include "qrtp/QRTPChannel.h"
#include "qrtp/QRTPChannelEngine.h"

QRTPChannelReceiver::~QRTPChannelReceiver() {
    if (channel == nullptr)
        return;
    if (channel->engine != nullptr) {
        channel->engine->detachReceiver(channel);
        return;
    }
    channel->state = QRTPChannel::State::Obsolete;
    channel->receiver = nullptr;
}
