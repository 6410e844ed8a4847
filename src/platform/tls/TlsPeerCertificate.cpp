/*
 * Keeps a server's chain together with the verdict on it.
 */
#include "platform/tls/TlsPeerCertificate.h"

#include <utility>

namespace platform {

TlsPeerCertificate::TlsPeerCertificate(std::vector<Certificate> chain, uint32_t status,
                                       std::string statusText)
    : certificates(std::move(chain)), status(status), statusText(std::move(statusText)) {}

const Certificate& TlsPeerCertificate::certificate() const {
    // Lives until the program ends, so the reference returned for an empty chain stays valid.
    static const Certificate none;
    return certificates.empty() ? none : certificates.front();
}

} // namespace platform
