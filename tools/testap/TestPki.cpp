/*
 * Creates short-lived keys and certificates for TLS tests and writes them to a folder as PEM and,
 * on request, PKCS#12 files. Two self-signed authorities do the signing: the trusted one is made
 * by the constructor, the unknown one when first needed. issueServer and issueClient fill a
 * Request for issue, which signs a certificate for a fresh key and returns the file names. Both
 * authorities and all issued certificates draw on one serial counter. Failed OpenSSL steps end in
 * fail, which throws.
 */
#include "testap/TestPki.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace testap {

// Named, not anonymous: TestPki::Authority holds these, and the compiler warns of a class that holds
// a type of the anonymous namespace whenever this file is compiled inside a unity batch.
namespace pki {

// The deleters let unique_ptr release OpenSSL objects through their own free functions, also when
// fail throws halfway.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertificatePointer = std::unique_ptr<X509, CertificateFree>;
using BioPointer = std::unique_ptr<BIO, BioFree>;

} // namespace pki

using pki::BioPointer;
using pki::CertificatePointer;
using pki::KeyPointer;

namespace {

// Empties OpenSSL's error queue for this thread into the message, oldest entry first, so a later
// failure does not report these errors again. Callers rely on it not returning: code after a
// failed check assumes success.
[[noreturn]] void fail(const std::string& step) {
    std::string text = "test PKI: " + step;
    while (const unsigned long code = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        text += ": ";
        text += line;
    }
    throw std::runtime_error(text);
}

KeyPointer newKey() {
    KeyPointer key(EVP_EC_gen("P-256"));
    if (!key)
        fail("EC key");
    return key;
}

// value uses OpenSSL's configuration syntax, such as "critical,CA:TRUE". "hash" is computed from
// the certificate's public key and "keyid" is read from the issuer's key identifier, so both must
// be in place before the call.
void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    // X509_add_ext stores a copy, so the extension made here is freed on both paths; freeing null
    // does nothing.
    if (extension == nullptr || X509_add_ext(certificate, extension, -1) != 1) {
        X509_EXTENSION_free(extension);
        fail("extension " + value);
    }
    X509_EXTENSION_free(extension);
}

// The caller owns the returned name and must free it.
X509_NAME* makeName(const std::string& commonName) {
    X509_NAME* name = X509_NAME_new();
    const auto add = [&](const char* field, const std::string& value) {
        // The first -1 lets OpenSSL measure the text up to its terminating zero; the second
        // appends the entry, which keeps O before CN.
        return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                          0) == 1;
    };
    if (name == nullptr || !add("O", "Ambrel Test") || !add("CN", commonName)) {
        X509_NAME_free(name);
        fail("name " + commonName);
    }
    return name;
}

// A certificate for the subject's key, valid from yesterday for thirty days, without extensions.
CertificatePointer newCertificate(long serial, const std::string& commonName, EVP_PKEY* key) {
    CertificatePointer certificate(X509_new());
    X509_NAME* subject = makeName(commonName);
    // Version 2 means X.509 v3, as the field counts from 0, and extensions need v3. The chain
    // stops at the first failure, so a null certificate is never used. The issuer is still unset
    // here; callers set it before they sign.
    const bool made = certificate && X509_set_version(certificate.get(), 2) == 1 &&
                      ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial) == 1 &&
                      X509_set_subject_name(certificate.get(), subject) == 1 &&
                      X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24L * 3600) != nullptr &&
                      X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 30L * 24 * 3600) != nullptr &&
                      X509_set_pubkey(certificate.get(), key) == 1;
    // The certificate holds its own copy of the name, so this one goes before the check and is
    // released on failure too.
    X509_NAME_free(subject);
    if (!made)
        fail("certificate " + commonName);
    return certificate;
}

// Puts the prefix before each item: {"a", "b"} with "DNS:" gives "DNS:a,DNS:b". An empty list
// gives an empty text, which issue uses to leave an extension out.
std::string joined(const std::vector<std::string>& items, const std::string& prefix) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ",") + prefix + item;
    return text;
}

void writeFile(const std::string& file, const std::string& bytes, mode_t mode) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), file);
    // The mode of an existing file is kept by open; a key file must still be private.
    fchmod(fd, mode);
    // write may take only part of the bytes, so the loop goes on from what was done; an
    // interrupted call is repeated.
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            // Saved first, because close may change errno.
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), file);
        }
        done += static_cast<size_t>(wrote);
    }
    ::close(fd);
}

// The BIO owns the bytes, so they are copied before it is freed. The explicit size keeps zero
// bytes, which the binary PKCS#12 data can contain.
std::string memoryText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, size > 0 ? static_cast<size_t>(size) : 0);
}

std::string certificatePem(X509* certificate) {
    BioPointer out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_X509(out.get(), certificate) != 1)
        fail("PEM certificate");
    return memoryText(out.get());
}

// Without a cipher the key is written unencrypted, so the 0600 mode that issue passes to writeFile
// is what restricts reading it.
std::string keyPem(EVP_PKEY* key) {
    BioPointer out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        fail("PEM key");
    return memoryText(out.get());
}

} // namespace

// A signing identity: the key signs, the certificate supplies the issuer name and the end of the
// chain, and file is where its PEM was written.
struct TestPki::Authority {
    KeyPointer key;
    CertificatePointer certificate;
    std::string file;
};

// The input of issue for servers and clients alike. Empty usages, or no names and addresses at
// all, leave out the matching extension.
struct TestPki::Request {
    std::string stem;
    std::string commonName;
    std::vector<std::string> dnsNames;
    std::vector<std::string> addresses;
    std::vector<std::string> usages;
    bool byUnknownCa = false;
    std::string friendlyName;
    std::string storeFolder; // "" makes no PKCS#12 file
};

TestPki::TestPki(std::string folder) : path(std::move(folder)) {
    std::filesystem::create_directories(path);
    // Made right away, so that caFile, which is const and cannot create it, may use trusted
    // without a check.
    authority(false);
}

// Defined here because unique_ptr needs the complete Authority type to delete it.
TestPki::~TestPki() = default;

// Returns the chosen authority, creating it on first use. The slot is filled only after the file
// is written, so a failure leaves it empty and the next call starts afresh.
TestPki::Authority& TestPki::authority(bool unknown) {
    std::unique_ptr<Authority>& slot = unknown ? untrusted : trusted;
    if (slot)
        return *slot;
    auto made = std::make_unique<Authority>();
    made->key = newKey();
    const std::string name = unknown ? "Ambrel Unknown CA" : "Ambrel Test CA";
    made->certificate = newCertificate(serial++, name, made->key.get());
    X509* certificate = made->certificate.get();
    // Issuer and subject are the same name, which together with signing by its own key makes this
    // a root.
    if (X509_set_issuer_name(certificate, X509_get_subject_name(certificate)) != 1)
        fail("issuer " + name);
    addExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Issued certificates point to this identifier through "keyid:always", so it must exist before
    // any are made.
    addExtension(certificate, certificate, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers the names and extensions. X509_sign returns
    // the signature's size, so success is any positive number, not 1.
    if (X509_sign(certificate, made->key.get(), EVP_sha256()) <= 0)
        fail("signing " + name);
    made->file = path + (unknown ? "/unknown-ca.pem" : "/ca.pem");
    writeFile(made->file, certificatePem(certificate), 0644);
    slot = std::move(made);
    return *slot;
}

const std::string& TestPki::caFile() const {
    return trusted->file;
}

// May write a file on first use, unlike caFile. The reference stays valid because a filled slot is
// not replaced.
const std::string& TestPki::unknownCaFile() {
    return authority(true).file;
}

TestPki::Issued TestPki::issueServer(const std::string& stem, const std::vector<std::string>& dnsNames,
                                     const std::vector<std::string>& addresses,
                                     const std::vector<std::string>& usages, bool byUnknownCa) {
    Request request;
    request.stem = stem;
    request.commonName = !dnsNames.empty() ? dnsNames.front() : !addresses.empty() ? addresses.front() : stem;
    request.dnsNames = dnsNames;
    request.addresses = addresses;
    request.usages = usages;
    request.byUnknownCa = byUnknownCa;
    return issue(request);
}

TestPki::Issued TestPki::goodServer() {
    return issueServer("server", {"localhost"}, {"127.0.0.1"});
}

TestPki::Issued TestPki::wrongHostServer() {
    return issueServer("wrong-host", {"wrong-host.invalid"}, {});
}

// Carries the same names as goodServer, so the name check passes and the issuer is what a client
// has to refuse. Its own stem keeps the two sets of files apart.
TestPki::Issued TestPki::unknownCaServer() {
    return issueServer("unknown-ca-server", {"localhost"}, {"127.0.0.1"}, {"serverAuth"}, true);
}

// Sets no DNS names or addresses, so the certificate has no subject alternative name. A
// storeFolder adds the PKCS#12 file.
TestPki::Issued TestPki::issueClient(const std::string& stem, const std::string& commonName,
                                     const std::string& friendlyName, const std::string& storeFolder,
                                     const std::vector<std::string>& usages, bool byUnknownCa) {
    Request request;
    request.stem = stem;
    request.commonName = commonName;
    request.usages = usages;
    request.byUnknownCa = byUnknownCa;
    request.friendlyName = friendlyName;
    request.storeFolder = storeFolder;
    return issue(request);
}

// Each call makes a new key and certificate; file names depend on the stem alone, so using a stem
// twice overwrites the earlier files.
TestPki::Issued TestPki::issue(const Request& request) {
    Authority& issuer = authority(request.byUnknownCa);
    KeyPointer key = newKey();
    CertificatePointer certificate = newCertificate(serial++, request.commonName, key.get());
    X509* own = certificate.get();
    if (X509_set_issuer_name(own, X509_get_subject_name(issuer.certificate.get())) != 1)
        fail("issuer of " + request.stem);
    addExtension(own, issuer.certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(own, issuer.certificate.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(own, issuer.certificate.get(), NID_subject_key_identifier, "hash");
    addExtension(own, issuer.certificate.get(), NID_authority_key_identifier, "keyid:always");
    // Without this extension the certificate is not limited to particular purposes; an empty value
    // could not be parsed.
    if (!request.usages.empty())
        addExtension(own, issuer.certificate.get(), NID_ext_key_usage, joined(request.usages, ""));
    const std::string alternatives = joined(request.dnsNames, "DNS:") +
                                     (request.dnsNames.empty() || request.addresses.empty() ? "" : ",") +
                                     joined(request.addresses, "IP:");
    if (!alternatives.empty())
        addExtension(own, issuer.certificate.get(), NID_subject_alt_name, alternatives);
    if (X509_sign(own, issuer.key.get(), EVP_sha256()) <= 0)
        fail("signing " + request.stem);

    Issued issued;
    issued.certificateFile = path + "/" + request.stem + "-cert.pem";
    issued.keyFile = path + "/" + request.stem + "-key.pem";
    issued.chainFile = path + "/" + request.stem + "-chain.pem";
    const std::string ownPem = certificatePem(own);
    writeFile(issued.certificateFile, ownPem, 0644);
    writeFile(issued.keyFile, keyPem(key.get()), 0600);
    // The order matters: a TLS server presents its own certificate first, followed by the
    // issuer's.
    writeFile(issued.chainFile, ownPem + certificatePem(issuer.certificate.get()), 0644);

    if (!request.storeFolder.empty()) {
        STACK_OF(X509)* extra = sk_X509_new_null();
        // The stack borrows the issuer's certificate without taking a reference, so sk_X509_free
        // below frees the stack alone and the Authority keeps its certificate.
        if (extra == nullptr || sk_X509_push(extra, issuer.certificate.get()) <= 0)
            fail("PKCS#12 chain");
        // A null name leaves the friendly name out, and the zeros select the library's default
        // algorithms and iteration counts.
        PKCS12* bundle =
            PKCS12_create("", request.friendlyName.empty() ? nullptr : request.friendlyName.c_str(),
                          key.get(), own, extra, 0, 0, 0, 0, 0);
        sk_X509_free(extra);
        if (bundle == nullptr)
            fail("PKCS#12 " + request.stem);
        BioPointer out(BIO_new(BIO_s_mem()));
        const bool written = out && i2d_PKCS12_bio(out.get(), bundle) == 1;
        // Freed before the check, so a failed encoding releases it too; the encoded bytes are
        // already in out.
        PKCS12_free(bundle);
        if (!written)
            fail("PKCS#12 encoding");
        std::filesystem::create_directories(request.storeFolder);
        issued.pkcs12File = request.storeFolder + "/" + request.stem + ".p12";
        writeFile(issued.pkcs12File, memoryText(out.get()), 0600);
    }
    return issued;
}

} // namespace testap
