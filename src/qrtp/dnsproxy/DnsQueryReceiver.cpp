/*
 * Passes each engine callback on unchanged, with the channel telling the shared proxy which query
 * is meant; it holds only a reference, so the proxy must outlive it.
 */
#include "qrtp/dnsproxy/DnsQueryReceiver.h"

#include "qrtp/dnsproxy/DNSProxy.h"

void DnsQueryReceiver::receivedQRTPRecord(QRTPChannel* channel, const uint8_t* payload, int length,
                                          uint8_t type) {
    proxy.receivedQRTPRecord(channel, payload, length, type);
}

void DnsQueryReceiver::onChannelError(QRTPChannel* channel, const Ezo& error) {
    proxy.onChannelError(channel, error);
}

void DnsQueryReceiver::onChannelDisconnect(QRTPChannel* channel) {
    proxy.onChannelDisconnect(channel);
}
