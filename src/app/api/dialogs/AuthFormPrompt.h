#pragma once

#include "app/api/dialogs/ModalPrompt.h"

#include <string>

// A prompt over a login or challenge record held in the caller's buffer (buffer, length,
// capacity given at creation). On kOk the answer record overwrites the buffer from its start and
// getResultLength gives its length.
class AuthFormPrompt : public ModalPrompt {
public:
    virtual void setServer(const std::string& server) = 0;
    virtual int getResultLength() = 0;
};
