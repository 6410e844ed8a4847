#pragma once

#include "app/dialogs/DlgAuthForm.h"

// The prompt for a challenge's response.
class DlgAuthChallenge : public DlgAuthForm {};
