#pragma once

#include "platform/ui/Message.h"
#include "sysint/dns/RestartDNSCacheServiceResult.h"

#include <memory>

class GuiLink;

// Carries a finished DNS cache restart to the main window as its result message.
class DnsResultReceiver : public RestartDnsCacheResultReceiver {
public:
    // The record travels with the message and is freed with it.
    struct Payload : platform::ui::MessagePayload {
        std::unique_ptr<RestartDNSCacheServiceResult> result;
    };
    static constexpr uint32_t kMessage = platform::ui::message::kUser + 83;

    DnsResultReceiver(std::shared_ptr<GuiLink> gui, platform::ui::WindowId window);
    void post(std::unique_ptr<RestartDNSCacheServiceResult> result) override;

private:
    // The restart's thread may hold this receiver past the end of the window system.
    std::shared_ptr<GuiLink> gui;
    platform::ui::WindowId window;
};
