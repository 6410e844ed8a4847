/*
 * Answers a request for a client certificate with a cancel and logs how many were offered.
 */
#include "app/application/interim/DeclinedCertificateChoice.h"

#include "app/api/WindowMessage.h"
#include "base/log/Logger.h"

int DeclinedCertificateChoice::DoModal() {
    LOG_WARNING("A client certificate was asked for (%zu offered); this version sends none", offered);
    return dialog_result::kCancel;
}
