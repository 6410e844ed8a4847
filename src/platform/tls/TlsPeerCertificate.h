#pragma once

#include "platform/tls/Certificate.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Results of checking a server certificate, as the system's certificate dialogs know them
// (HRESULT-style; 0 = valid).
inline constexpr uint32_t kCertificateValid = 0;
inline constexpr uint32_t kCertificateNoPrincipal = 0x80090322; // no certificate or no host name
inline constexpr uint32_t kCertificateExpired = 0x800B0101;     // also: not yet valid
inline constexpr uint32_t kCertificatePathLength = 0x800B0104;
inline constexpr uint32_t kCertificateCritical = 0x800B0105;
inline constexpr uint32_t kCertificateRole = 0x800B0103;
inline constexpr uint32_t kCertificateMalformed = 0x800B0108;
inline constexpr uint32_t kCertificateUntrustedRoot = 0x800B0109;
inline constexpr uint32_t kCertificateChaining = 0x800B010A;
inline constexpr uint32_t kCertificateTrustFailure = 0x800B010B;
inline constexpr uint32_t kCertificateRevoked = 0x800B010C;
inline constexpr uint32_t kCertificateNameMismatch = 0x800B010F;
inline constexpr uint32_t kCertificateWrongUsage = 0x800B0110;

// The certificate a TLS server presented, with the chain it sent (its own certificate first)
// and the client's verdict on it: chain to a trusted authority, the host name, and a key usage
// that allows server authentication.
class TlsPeerCertificate {
public:
    TlsPeerCertificate() = default;
    TlsPeerCertificate(std::vector<Certificate> chain, uint32_t status, std::string statusText);

    // The server's own certificate; empty when it sent none.
    const Certificate& certificate() const;
    const std::vector<Certificate>& chain() const { return certificates; }
    // One of the constants above; 0 when every check passed.
    uint32_t verificationStatus() const { return status; }
    // Why the check failed, for logs ("" when it passed).
    const std::string& verificationText() const { return statusText; }
    bool verified() const { return status == kCertificateValid; }

private:
    std::vector<Certificate> certificates;
    uint32_t status = kCertificateNoPrincipal;
    std::string statusText;
};

} // namespace platform
