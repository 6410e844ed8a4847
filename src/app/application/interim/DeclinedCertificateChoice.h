#pragma once

#include "app/api/dialogs/CertificateChoicePrompt.h"

#include <cstddef>

// Stand-in for the client-certificate dialog until it lands: no certificate is offered, as if
// the user cancelled, and the request is logged.
class DeclinedCertificateChoice : public CertificateChoicePrompt {
public:
    explicit DeclinedCertificateChoice(size_t offered) : offered(offered) {}
    int DoModal() override;
    std::u16string getChosenName() override { return {}; }

private:
    size_t offered;
};
