#pragma once

#include "app/api/dialogs/DlgModal.h"

#include <string>

// The choice of a client certificate among the names given at creation.
class DlgCert : public DlgModal {
public:
    // The chosen name after kOk.
    virtual std::u16string getChosenName() = 0;
};
