#pragma once

#include "app/api/dialogs/ModalPrompt.h"

// Asks whether a local program may connect through a tunnel: kOk for Accept.
class ConnectionPrompt : public ModalPrompt {};
