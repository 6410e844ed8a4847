#pragma once

#include "app/api/dialogs/SecureMatrixPrompt.h"
#include "platform/ui/UiConstants.h"

#include <cstdint>

namespace platform::ui {
class WindowSystem;
}

// For now the SecureMatrix challenge is not supported: the user is told so and the prompt answers
// cancel, leaving the caller's record as it was.
class DlgAuthSecureMatrix : public SecureMatrixPrompt {
public:
    static constexpr char kText[] = "Not supported in this version";

    DlgAuthSecureMatrix(platform::ui::WindowSystem& system, uint8_t* buffer, int length, int capacity,
                        platform::ui::WindowId parent = 0);

    int DoModal() override;
    void setServer(const std::string&) override {}
    int getResultLength() override { return 0; }

private:
    platform::ui::WindowSystem& system;
    platform::ui::WindowId parent;
};
