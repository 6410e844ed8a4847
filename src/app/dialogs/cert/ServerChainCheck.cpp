/*
 * Verifies a server's chain with a TLS client context built anew for each call. The context is
 * first extended with the authorities file named in the user's registry settings, if there is one,
 * and then checks chain and host. If the context cannot be built, the caller gets a trust failure
 * and a reason instead of an exception.
 */
#include "app/dialogs/cert/ServerChainCheck.h"

#include "app/api/AmbrelRegistry.h"
#include "base/log/Logger.h"
#include "base/system/RegistryUtilities.h"
#include "platform/tls/TlsClientContext.h"
#include "platform/tls/TlsPeerCertificate.h"

#include <exception>
#include <memory>

uint32_t checkServerChain(const std::vector<platform::Certificate>& chain, const std::string& host,
                          std::string& reason) {
    std::unique_ptr<platform::TlsClientContext> trust;
    try {
        trust = std::make_unique<platform::TlsClientContext>();
    } catch (const std::exception& error) {
        reason = error.what();
        LOG_ERROR("Could not set up the certificate check: %s", reason.c_str());
        return platform::kCertificateTrustFailure;
    }
    char file[256] = {};
    // A failed read and an empty value both mean that no extra file is set, and the check goes on
    // without one.
    if (readRegistryString(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey, AmbrelRegistry::kExtraCaFile,
                           file, sizeof file) == 0 &&
        file[0] != '\0') {
        std::string error;
        // Without the extra authorities the check only trusts fewer servers, never more.
        if (!trust->addTrustedAuthorities(file, error))
            LOG_WARNING("Could not load the certificate authorities of %s: %s", file, error.c_str());
    }
    return trust->verifyServerChain(chain, host, reason);
}
