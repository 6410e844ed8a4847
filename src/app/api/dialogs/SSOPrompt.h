#pragma once

#include "app/api/dialogs/ModalPrompt.h"

#include <string>

// The single-sign-on prompt; on kOk it has written the edited "username", "password" and "domain"
// values into the field list given at creation.
class SSOPrompt : public ModalPrompt {
public:
    virtual void setServer(const std::string& server) = 0;
};
