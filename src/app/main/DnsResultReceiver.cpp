#include "app/main/DnsResultReceiver.h"

#include "platform/ui/WindowSystem.h"

DnsResultReceiver::DnsResultReceiver(platform::ui::WindowSystem& system, platform::ui::WindowId window)
    : system(system), window(window) {}

void DnsResultReceiver::post(std::unique_ptr<RestartDNSCacheServiceResult> result) {
    auto payload = std::make_unique<Payload>();
    payload->result = std::move(result);
    system.post(window, kMessage, 0, 0, std::move(payload));
}
