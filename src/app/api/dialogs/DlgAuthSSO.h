#pragma once

#include "app/api/dialogs/DlgModal.h"

#include <string>

// The single-sign-on prompt; on kOk it has written the edited "username", "password" and "domain"
// values into the field list given at creation.
class DlgAuthSSO : public DlgModal {
public:
    virtual void setServer(const std::string& server) = 0;
};
