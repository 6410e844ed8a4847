/*
 * Wraps an OpenSSL X.509 certificate in an object that can be read from PEM, compared, and
 * rendered as names, DER, PEM, a public key hash or readable text. The constructor takes over one
 * reference, which X509_free later gives back. A failed load yields an empty object rather than an
 * error, and the accessors answer for an empty object with an empty result or false. What OpenSSL
 * prints is collected through one memory stream helper.
 */
#include "platform/tls/Certificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>

namespace platform {

namespace {

// What print wrote into a memory stream; "" when it could not.
template <typename Print> std::string printed(Print print) {
    BIO* out = BIO_new(BIO_s_mem());
    if (out == nullptr)
        return std::string();
    std::string text;
    // The data pointer refers to memory that the stream owns, so the text is copied before
    // BIO_free. If print fails, whatever it had written is dropped.
    if (print(out)) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(out, &data);
        if (data != nullptr && size > 0)
            text.assign(data, static_cast<size_t>(size));
    }
    BIO_free(out);
    return text;
}

std::string nameText(const X509_NAME* name) {
    if (name == nullptr)
        return std::string();
    // RFC 2253 order and escaping, with UTF-8 kept as it is.
    return printed([name](BIO* out) {
        return X509_NAME_print_ex(out, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) >= 0;
    });
}

std::string nameDer(const X509_NAME* name) {
    // A null der makes i2d_X509_NAME allocate the buffer, which then has to be released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int size = name != nullptr ? i2d_X509_NAME(name, &der) : -1;
    if (size <= 0)
        return std::string();
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(size));
    OPENSSL_free(der);
    return bytes;
}

Certificate readPem(BIO* in) {
    // A stream that could not be opened and one without a readable certificate both end as an
    // empty Certificate. Only the first certificate in the stream is read.
    return Certificate(in != nullptr ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr);
}

} // namespace

Certificate::Certificate(x509_st* adopted) {
    if (adopted != nullptr)
        x509.reset(adopted, X509_free);
}

Certificate Certificate::share(x509_st* certificate) {
    // The added reference is the one the constructor adopts, so the caller keeps its own and must
    // still free it.
    if (certificate == nullptr || X509_up_ref(certificate) != 1)
        return Certificate();
    return Certificate(certificate);
}

Certificate Certificate::fromPemFile(const std::string& path) {
    BIO* in = BIO_new_file(path.c_str(), "r");
    Certificate certificate = readPem(in);
    BIO_free(in);
    return certificate;
}

Certificate Certificate::fromPem(const std::string& text) {
    BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    Certificate certificate = readPem(in);
    BIO_free(in);
    return certificate;
}

std::string Certificate::subject() const {
    return x509 ? nameText(X509_get_subject_name(x509.get())) : std::string();
}

std::string Certificate::issuer() const {
    return x509 ? nameText(X509_get_issuer_name(x509.get())) : std::string();
}

std::string Certificate::commonName() const {
    if (!x509)
        return std::string();
    const X509_NAME* name = X509_get_subject_name(x509.get());
    // Searching from -1 starts at the first entry, so the first common name is taken when there
    // are several.
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0)
        return std::string();
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    const int size = ASN1_STRING_to_UTF8(&utf8, value);
    if (size < 0)
        return std::string();
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<size_t>(size));
    OPENSSL_free(utf8);
    return text;
}

std::string Certificate::issuerNameDer() const {
    return x509 ? nameDer(X509_get_issuer_name(x509.get())) : std::string();
}

std::string Certificate::subjectNameDer() const {
    return x509 ? nameDer(X509_get_subject_name(x509.get())) : std::string();
}

bool Certificate::hasExtendedKeyUsage() const {
    return x509 && X509_get_ext_by_NID(x509.get(), NID_ext_key_usage, -1) >= 0;
}

std::vector<std::string> Certificate::extendedKeyUsages() const {
    std::vector<std::string> usages;
    if (!x509)
        return usages;
    // Null comes back when the extension is absent, occurs twice or cannot be decoded;
    // hasExtendedKeyUsage tells absence from the rest.
    auto* list =
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x509.get(), NID_ext_key_usage, nullptr, nullptr));
    if (list == nullptr)
        return usages;
    for (int i = 0; i < sk_ASN1_OBJECT_num(list); ++i) {
        char text[128];
        // The final 1 asks for dotted numbers instead of names, such as 1.3.6.1.5.5.7.3.1 for
        // server authentication. The returned length is the full one even when the buffer is too
        // small, so an oversized entry is left out rather than cut.
        const int size = OBJ_obj2txt(text, sizeof text, sk_ASN1_OBJECT_value(list, i), 1);
        if (size > 0 && static_cast<size_t>(size) < sizeof text)
            usages.emplace_back(text, static_cast<size_t>(size));
    }
    EXTENDED_KEY_USAGE_free(list);
    return usages;
}

bool Certificate::allowsAnyUsage(const std::vector<std::string>& usages) const {
    if (!x509)
        return false;
    // Without the extension the certificate is not restricted to particular uses. Otherwise one
    // exact match is enough, so usages must hold dotted numbers.
    if (!hasExtendedKeyUsage())
        return true;
    // An extension that cannot be decoded allows nothing.
    const std::vector<std::string> present = extendedKeyUsages();
    return std::any_of(present.begin(), present.end(), [&](const std::string& usage) {
        return std::find(usages.begin(), usages.end(), usage) != usages.end();
    });
}

std::vector<uint8_t> Certificate::encoded() const {
    unsigned char* der = nullptr;
    const int size = x509 ? i2d_X509(x509.get(), &der) : -1;
    if (size <= 0)
        return {};
    std::vector<uint8_t> bytes(der, der + size);
    OPENSSL_free(der);
    return bytes;
}

std::string Certificate::pem() const {
    if (!x509)
        return std::string();
    return printed([this](BIO* out) { return PEM_write_bio_X509(out, x509.get()) == 1; });
}

std::string Certificate::publicKeyPin() const {
    unsigned char* der = nullptr;
    // Encodes the public key alone, not the certificate, so a renewal that keeps the key keeps the
    // pin.
    const int size = x509 ? i2d_PUBKEY(X509_get0_pubkey(x509.get()), &der) : -1;
    if (size <= 0)
        return std::string();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der, static_cast<size_t>(size), digest);
    OPENSSL_free(der);
    // Base64 turns each group of up to 3 bytes into 4 characters: 32 bytes make 11 groups, so 44
    // characters plus the terminator EVP_EncodeBlock writes.
    unsigned char text[4 * ((sizeof digest + 2) / 3) + 1];
    EVP_EncodeBlock(text, digest, sizeof digest);
    return "sha256//" + std::string(reinterpret_cast<const char*>(text));
}

std::string Certificate::details() const {
    if (!x509)
        return std::string();
    // Names in one line with UTF-8 as it is, so non-ASCII names read as their owners wrote them.
    static constexpr unsigned long nameFlags = XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB;
    return printed([this](BIO* out) { return X509_print_ex(out, x509.get(), nameFlags, 0) == 1; });
}

bool Certificate::operator==(const Certificate& other) const {
    // Two empty objects are equal, and an empty one differs from a loaded one. X509_cmp compares
    // contents, so separately loaded copies match.
    if (!x509 || !other.x509)
        return !x509 && !other.x509;
    return X509_cmp(x509.get(), other.x509.get()) == 0;
}

} // namespace platform
