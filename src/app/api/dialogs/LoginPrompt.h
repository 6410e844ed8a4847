#pragma once

#include "app/api/dialogs/AuthFormPrompt.h"

// The login prompt over a login form (record 3).
class LoginPrompt : public AuthFormPrompt {
public:
    // The form's pre-selected entry is the endpoint check (labelled "Probex"): nothing is shown.
    static constexpr int kModeEndpointCheck = 2;
    virtual int getMode() = 0;
};
