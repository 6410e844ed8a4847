/*
 * Wraps the result in a message payload and posts it through the link, which drops it once the
 * link has been cleared.
 */
#include "app/main/DnsResultReceiver.h"

#include "app/main/GuiLink.h"

DnsResultReceiver::DnsResultReceiver(std::shared_ptr<GuiLink> gui, platform::ui::WindowId window)
    : gui(std::move(gui)), window(window) {}

void DnsResultReceiver::post(std::unique_ptr<RestartDNSCacheServiceResult> result) {
    auto payload = std::make_unique<Payload>();
    payload->result = std::move(result);
    gui->post(window, kMessage, 0, 0, std::move(payload));
}
