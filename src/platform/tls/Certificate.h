#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct x509_st;

namespace platform {

// Object identifiers of the extended key usages the TLS code asks for.
inline constexpr const char* kServerAuthenticationUsage = "1.3.6.1.5.5.7.3.1";
inline constexpr const char* kServerGatedCryptoUsage = "1.3.6.1.4.1.311.10.3.3";
inline constexpr const char* kNetscapeServerGatedCryptoUsage = "2.16.840.1.113730.4.1";
inline constexpr const char* kClientAuthenticationUsage = "1.3.6.1.5.5.7.3.2";

// One X.509 certificate, in place of a CryptoAPI certificate context. Copies share the
// certificate; an empty object holds none.
class Certificate {
public:
    Certificate() = default;
    // Takes over one reference of the certificate (may be null).
    explicit Certificate(x509_st* adopted);
    // Shares a certificate that stays owned by its caller.
    static Certificate share(x509_st* certificate);
    // The first certificate of a PEM file or text; an empty object when there is none.
    static Certificate fromPemFile(const std::string& path);
    static Certificate fromPem(const std::string& text);

    bool empty() const { return !x509; }
    x509_st* native() const { return x509.get(); }

    // Names as one line in RFC 2253 form, UTF-8 ("CN=localhost,O=Test").
    std::string subject() const;
    std::string issuer() const;
    // The subject's first common name, UTF-8; "" when it has none.
    std::string commonName() const;
    // The DER encoding of the issuer and subject names, as the TLS layer lists acceptable CAs.
    std::string issuerNameDer() const;
    std::string subjectNameDer() const;

    // The extended key usages as dotted object identifiers; none when the extension is absent.
    bool hasExtendedKeyUsage() const;
    std::vector<std::string> extendedKeyUsages() const;
    // True when the certificate carries no extended key usage at all, or any of usages.
    bool allowsAnyUsage(const std::vector<std::string>& usages) const;

    // The encoded certificate (DER) and its PEM text.
    std::vector<uint8_t> encoded() const;
    std::string pem() const;
    // "sha256//" and the Base64 SHA-256 of the public key's encoding (SubjectPublicKeyInfo), the
    // form in which the HTTPS layer pins a key; "" when empty.
    std::string publicKeyPin() const;
    // Every field in the TLS library's readable form, for a person to inspect; "" when empty.
    std::string details() const;

    bool operator==(const Certificate& other) const;

private:
    std::shared_ptr<x509_st> x509;
};

} // namespace platform
