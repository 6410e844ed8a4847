#include "qrtp/QRTPChannelReceiver.h"

#include "base/Logger.h"
#include "qrtp/QRTPChannel.h"

QRTPChannelReceiver::~QRTPChannelReceiver() {
    if (channel == nullptr)
        return;
    channel->state = QRTPChannel::OBSOLETE;
    channel->receiver = nullptr;
    LOG_AT(0, "1-> Channel receiver is marked obsolete. Channel ID:%u", static_cast<unsigned>(channel->id));
}
