#pragma once

#include "app/api/dialogs/ModalPrompt.h"

// Asks whether a configuration's command may run: kOk at once, without showing anything, for a
// trusted command; the user's "Always trust this command" adds it to the trusted commands.
class CommandPrompt : public ModalPrompt {};
