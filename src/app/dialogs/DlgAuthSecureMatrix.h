#pragma once

#include "app/dialogs/DlgAuthForm.h"

// The prompt for a SecureMatrix challenge.
class DlgAuthSecureMatrix : public DlgAuthForm {};
