#pragma once

#include "app/api/dialogs/SSOPrompt.h"
#include "app/dialogs/login/LoginDialogBase.h"
#include "qrtp/tunnel/AuthListener.h"

#include <vector>

// The single-sign-on prompt: a text naming the resource in place of the mechanism list, and the
// user name, password and (when the request has a "domain" field) domain edits. On OK the fields
// that are not read-only take what was entered; on cancel the fields stay as they were.
class DlgAuthSSO : public LoginDialogBase, public SSOPrompt {
public:
    // The text put in place of the hidden mechanism list.
    static constexpr int kPrompt = 1049;

    // fields must outlive the dialog.
    DlgAuthSSO(platform::ui::WindowSystem& system, const std::string& prompt, std::vector<SSOField>& fields,
               platform::ui::WindowId parent = 0);

    int DoModal() override { return Dialog::DoModal(); }
    void setServer(const std::string& text) override { server = text; }

protected:
    void onInitDialog() override;
    void onOK() override;

private:
    void fillField(int editId, const SSOField& field, const std::string& fallback);

    std::string prompt;
    std::vector<SSOField>& fields;
};
