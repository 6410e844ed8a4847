#pragma once

#include "app/api/dialogs/DlgAuthForm.h"

// The prompt for a SecureMatrix challenge.
class DlgAuthSecureMatrix : public DlgAuthForm {};
