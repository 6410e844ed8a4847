/*
 * Unties a dying receiver from its channel: through the engine if the channel has one, otherwise
 * by marking the channel obsolete itself.
 */
#include "qrtp/engine/QRTPChannelReceiver.h"

#include "base/log/Logger.h"
#include "qrtp/engine/QRTPChannel.h"
#include "qrtp/engine/QRTPChannelEngine.h"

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
