#pragma once

#include "app/api/dialogs/DlgModal.h"

// Asks whether a local program may connect through a tunnel: kOk for Accept.
class DlgConnectionAlert : public DlgModal {};
