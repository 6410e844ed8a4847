#pragma once

#include "app/api/dialogs/ModalPrompt.h"

#include <string>

// The endpoint check's feedback: kOk means try again.
class EndpointCheckFeedbackPrompt : public ModalPrompt {
public:
    virtual void setTexts(const std::string& message, const std::string& m1, const std::string& next) = 0;
};
