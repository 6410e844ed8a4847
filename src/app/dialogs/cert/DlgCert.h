#pragma once

#include "app/api/dialogs/CertificateChoicePrompt.h"
#include "platform/ui/Dialog.h"

#include <string>
#include <vector>

// Asks which of the user's client certificates to present when an Access Point requests one.
class DlgCert : public platform::ui::Dialog, public CertificateChoicePrompt {
public:
    static constexpr int kTemplateId = 233;
    static constexpr int kCertificateList = 1032;

    // names: the certificates' names, offered in this order.
    DlgCert(platform::ui::WindowSystem& system, std::vector<std::u16string> names,
            platform::ui::WindowId parent = 0);

    int DoModal() override { return Dialog::DoModal(); }
    // The name picked when DoModal gave IDOK, as the caller passed it.
    std::u16string getChosenName() override { return chosen; }

protected:
    void onInitDialog() override;
    void onOK() override;

private:
    std::vector<std::u16string> names;
    std::u16string chosen;
};
