#pragma once

#include "app/api/dialogs/SecureMatrixPrompt.h"
#include "app/smx/CSMXWnd.h"
#include "app/smx/CSmxClientAPI.h"
#include "app/smx/SmxChallenge.h"
#include "platform/ui/Dialog.h"

#include <cstdint>
#include <string>

// The SecureMatrix challenge: the matrix computed from the challenge's user name and seed, shown as
// a grid of digit pictures, and the password the user reads off it. OK answers with the password
// and its hash over the caller's record; the dialog's copies of both are wiped once the answer is
// written. An answer longer than the caller's buffer is never written: the user is told and the
// prompt cancels.
class DlgAuthSecureMatrix : public platform::ui::Dialog, public SecureMatrixPrompt {
public:
    static constexpr int kTemplateId = 242;
    static constexpr int kGrid = 1057;
    static constexpr int kFeedback = 1058;
    static constexpr int kPasswordLabel = 1059;
    static constexpr int kPassword = 1060;

    // buffer must outlive the dialog.
    DlgAuthSecureMatrix(platform::ui::WindowSystem& system, uint8_t* buffer, int length, int capacity,
                        platform::ui::WindowId parent = 0);
    ~DlgAuthSecureMatrix() override;

    int DoModal() override { return Dialog::DoModal(); }
    void setServer(const std::string&) override {}
    int getResultLength() override { return resultLength; }

    const SmxChallenge& challenge() const { return record; }
    const CSMXWnd& grid() const { return matrixGrid; }
    // The matrix shown; empty when it could not be made.
    const std::string& matrix() const { return matrixText; }

protected:
    void onInitDialog() override;
    void onOK() override;

private:
    void showFeedback();
    bool writeAnswer(const std::string& password);

    uint8_t* buffer;
    int capacity;
    int resultLength = 0;
    SmxChallenge record;
    CSmxClientAPI api;
    CSMXWnd matrixGrid;
    std::string matrixText;
    std::string hash;
};
