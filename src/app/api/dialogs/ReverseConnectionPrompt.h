#pragma once

#include "app/api/dialogs/ModalPrompt.h"

// Asks whether the Access Point may open a connection to this computer: kOk for Accept.
class ReverseConnectionPrompt : public ModalPrompt {
public:
    // "Always trust connections from this Access Point" was ticked.
    virtual bool getAlwaysTrust() = 0;
};
