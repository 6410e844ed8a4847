#pragma once

#include "platform/ui/Dialog.h"

#include <string>

// "Connect to...": asks for the server when none is stored (dialog 236). Connect stays disabled
// while the edit is empty.
class DlgConnectServer : public platform::ui::Dialog {
public:
    static constexpr int kTemplateId = 236;
    static constexpr int kServer = 1041;
    // The edit's text is read into a buffer of this many bytes, its last one the terminator.
    static constexpr size_t kBufferBytes = 512;

    DlgConnectServer(platform::ui::WindowSystem& system, platform::ui::WindowId parent);

    // The server after Connect; empty before.
    const std::string& server() const { return chosen; }

protected:
    void onCommand(int controlId, uint16_t code) override;
    void onOK() override;

private:
    std::string chosen;
};
