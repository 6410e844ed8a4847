#pragma once

#include "app/api/dialogs/AuthFormPrompt.h"

// The prompt for a SecureMatrix challenge.
class SecureMatrixPrompt : public AuthFormPrompt {};
