#pragma once

#include "app/api/dialogs/AuthFormPrompt.h"

// The prompt for a challenge's response.
class ChallengePrompt : public AuthFormPrompt {};
