#pragma once

#include "app/api/dialogs/DlgAuthForm.h"

// The prompt for a challenge's response.
class DlgAuthChallenge : public DlgAuthForm {};
