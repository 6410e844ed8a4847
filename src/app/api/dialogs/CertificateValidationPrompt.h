#pragma once

#include "app/api/dialogs/ModalPrompt.h"

// Validates the server's chain itself and shows itself only when validation fails (a certificate
// the user accepted earlier for the host passes); kOk means the connection may proceed.
class CertificateValidationPrompt : public ModalPrompt {};
