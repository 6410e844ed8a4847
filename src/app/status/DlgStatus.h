#pragma once

#include "app/status/StatusPoller.h"
#include "platform/ui/Dialog.h"

#include <atomic>
#include <cstdint>
#include <memory>

class StatusInterface;

// The modeless "Ambrel Status" window of the tray menu: connections, acquired address, bytes and
// throughput, refreshed once a second by a poller thread that runs from the first show until the
// window is closed (hidden by its owner it keeps sampling).
// The poller posts its texts with the registered message "STATUS"; a text posted to a window that
// has gone is freed by the layer.
class DlgStatus : public platform::ui::Dialog {
public:
    static constexpr int kTemplateId = 220;
    static constexpr const char* kTitle = "Ambrel Status";
    static constexpr const char* kMessageName = "STATUS";

    DlgStatus(platform::ui::WindowSystem& system, StatusInterface* source, platform::ui::WindowId parent = 0);
    ~DlgStatus() override;

    // Shows (creating the window when needed) and starts the poller, or hides the window only.
    void showStatus(bool show);
    // Stops the poller, then closes the window.
    void DestroyWindow();
    bool pollerRunning() const { return poller.running(); }

protected:
    void onCancel() override;
    void onOK() override {}
    intptr_t onMessage(platform::ui::Message& message) override;

private:
    uint32_t statusMessage;
    // Where the poller posts: set before it starts, read on its thread.
    std::atomic<platform::ui::WindowId> target{0};
    StatusPoller poller;
};
