#pragma once

#include "app/api/dialogs/DlgModal.h"

// Validates the server's chain itself and shows itself only when validation fails (a certificate
// the user accepted earlier for the host passes); kOk means the connection may proceed.
class DlgCertValidation : public DlgModal {};
