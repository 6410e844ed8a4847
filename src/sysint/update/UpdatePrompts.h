#pragma once

#include <string>

// The questions and the one message of the updates, which the desktop application puts to the user
// with its dialogs. Each call is modal and runs on the calling thread.
class UpdatePrompts {
public:
    // What the service question offers.
    enum class QuillonMode { Install = 1, Start = 2, Upgrade = 3 };

    virtual ~UpdatePrompts() = default;

    // True when the user chose to download and install the other version of the program.
    virtual bool confirmClientUpgrade() = 0;
    // True when the user chose the offered action for the service.
    virtual bool confirmQuillon(QuillonMode mode) = 0;
    // An update step failed (the program update, the service's start); text is the whole message,
    // shown with the error icon.
    virtual void showUpdateFailed(const std::string& text) = 0;
};
