#pragma once

#include "app/api/dialogs/ChallengePrompt.h"
#include "app/dialogs/login/ChallengeRecord.h"
#include "platform/ui/Dialog.h"

#include <cstdint>

// Shows a mechanism's challenge and sends the user's response: OK writes the challenge answer
// over the caller's record. Texts stay UTF-8 from the record to the answer.
class DlgAuthChallenge : public platform::ui::Dialog, public ChallengePrompt {
public:
    static constexpr int kTemplateId = 201;
    static constexpr int kChallenge = 208;
    static constexpr int kResponse = 202;

    // buffer must outlive the dialog.
    DlgAuthChallenge(platform::ui::WindowSystem& system, uint8_t* buffer, int length, int capacity,
                     platform::ui::WindowId parent = 0);

    int DoModal() override { return Dialog::DoModal(); }
    // The heading does not name the server.
    void setServer(const std::string&) override {}
    int getResultLength() override { return resultLength; }

protected:
    void onInitDialog() override;
    void onOK() override;

private:
    uint8_t* buffer;
    int capacity;
    int resultLength = 0;
    ChallengeRecord record;
};
