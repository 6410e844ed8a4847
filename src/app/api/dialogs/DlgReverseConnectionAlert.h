#pragma once

#include "app/api/dialogs/DlgModal.h"

// Asks whether the Access Point may open a connection to this computer: kOk for Accept.
class DlgReverseConnectionAlert : public DlgModal {
public:
    // "Always trust connections from this Access Point" was ticked.
    virtual bool getAlwaysTrust() = 0;
};
