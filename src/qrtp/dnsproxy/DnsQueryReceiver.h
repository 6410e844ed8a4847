#pragma once

#include "qrtp/engine/QRTPChannelReceiver.h"

class DNSProxy;

// The receiver of one forwarded query's channel: hands what the engine delivers to the proxy.
// Each channel has its own, because the engine writes a receiver's channel field from its own
// thread when a channel closes, and one receiver for all queries would have that field written
// by the proxy's thread and several engines at once.
class DnsQueryReceiver : public QRTPChannelReceiver {
public:
    explicit DnsQueryReceiver(DNSProxy& proxy) : proxy(proxy) {}

    void receivedQRTPRecord(QRTPChannel* channel, const uint8_t* payload, int length, uint8_t type) override;
    void onChannelError(QRTPChannel* channel, const Ezo& error) override;
    void onChannelDisconnect(QRTPChannel* channel) override;

private:
    DNSProxy& proxy;
};
