#pragma once

#include "app/api/dialogs/ModalPrompt.h"

#include <string>

// The choice of a client certificate among the names given at creation.
class CertificateChoicePrompt : public ModalPrompt {
public:
    // The chosen name after kOk.
    virtual std::u16string getChosenName() = 0;
};
