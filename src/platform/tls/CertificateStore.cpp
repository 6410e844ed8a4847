/*
 * Turns a folder of PEM and PKCS#12 files into certificate entries and picks those fit for client
 * authentication. list() collects the regular files, sorts them and hands each to readPkcs12() or
 * readPem() by its extension; both return nothing for a file that yields no certificate.
 * findClientCertificates() runs list() afresh, filters by key, usage and issuer, and lets a map
 * keyed by friendly name order the result and drop duplicates. The only state is the folder path,
 * so no call depends on an earlier one.
 */
#include "platform/tls/CertificateStore.h"

#include "platform/files/Paths.h"
#include "platform/system/Text.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace platform {

namespace {

// Frees the BIO on every way out of the readers, early returns included.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPointer = std::unique_ptr<BIO, BioFree>;

// Takes over one reference to the key, which EVP_PKEY_free drops with the last copy of the
// pointer. Null becomes an empty pointer, so testing entry.key tells whether there is a key.
std::shared_ptr<evp_pkey_st> shareKey(EVP_PKEY* key) {
    return key != nullptr ? std::shared_ptr<evp_pkey_st>(key, EVP_PKEY_free) : nullptr;
}

std::string lowerExtension(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    // Goes through unsigned char because tolower is undefined for negative char values;
    // "Client.P12" gives ".p12".
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// The display name when the file gives none: the subject's common name, else its whole text.
std::string nameOfSubject(const Certificate& certificate) {
    std::string name = certificate.commonName();
    return name.empty() ? certificate.subject() : name;
}

std::optional<CertificateStoreEntry> readPkcs12(const std::string& file) {
    BioPointer in(BIO_new_file(file.c_str(), "rb"));
    PKCS12* bundle = in ? d2i_PKCS12_bio(in.get(), nullptr) : nullptr;
    if (bundle == nullptr)
        return std::nullopt;
    EVP_PKEY* key = nullptr;
    X509* own = nullptr;
    STACK_OF(X509)* others = nullptr;
    // The store's files are protected by an empty password (or none).
    const bool parsed = PKCS12_parse(bundle, "", &key, &own, &others) == 1;
    PKCS12_free(bundle);
    // A bundle can parse and still hold no certificate for its key, so whatever was handed out is
    // freed here; the three free functions accept null.
    if (!parsed || own == nullptr) {
        EVP_PKEY_free(key);
        X509_free(own);
        sk_X509_pop_free(others, X509_free);
        return std::nullopt;
    }
    CertificateStoreEntry entry;
    int aliasLength = 0;
    // The parser leaves the bag's friendly name, as UTF-8, on the certificate.
    const unsigned char* alias = X509_alias_get0(own, &aliasLength);
    // The alias belongs to the certificate and comes with a length, so it is copied by that
    // length.
    if (alias != nullptr && aliasLength > 0)
        entry.friendlyName.assign(reinterpret_cast<const char*>(alias), static_cast<size_t>(aliasLength));
    // The entry takes over own here, so it must not be freed afterwards.
    entry.certificate = Certificate(own);
    entry.key = shareKey(key);
    for (int i = 0; others != nullptr && i < sk_X509_num(others); ++i)
        entry.chain.push_back(Certificate::share(sk_X509_value(others, i)));
    // Drops the parser's references together with the stack, so the chain has to hold its own by
    // now.
    sk_X509_pop_free(others, X509_free);
    if (entry.friendlyName.empty())
        entry.friendlyName = nameOfSubject(entry.certificate);
    entry.file = file;
    return entry;
}

// The store holds no protected keys; never ask anyone for a pass phrase.
int refusePassPhrase(char*, int, int, void*) {
    return -1;
}

std::optional<CertificateStoreEntry> readPem(const std::string& file) {
    BioPointer in(BIO_new_file(file.c_str(), "r"));
    STACK_OF(X509_INFO)* items =
        in ? PEM_X509_INFO_read_bio(in.get(), nullptr, &refusePassPhrase, nullptr) : nullptr;
    if (items == nullptr)
        return std::nullopt;
    std::vector<Certificate> certificates;
    std::shared_ptr<evp_pkey_st> key;
    for (int i = 0; i < sk_X509_INFO_num(items); ++i) {
        X509_INFO* item = sk_X509_INFO_value(items, i);
        if (item->x509 != nullptr)
            certificates.push_back(Certificate::share(item->x509));
        // The first decoded key wins. Its reference count is raised because freeing the items
        // below releases theirs, while shareKey() takes one over.
        if (item->x_pkey != nullptr && item->x_pkey->dec_pkey != nullptr && !key &&
            EVP_PKEY_up_ref(item->x_pkey->dec_pkey) == 1)
            key = shareKey(item->x_pkey->dec_pkey);
    }
    sk_X509_INFO_pop_free(items, X509_INFO_free);
    if (certificates.empty())
        return std::nullopt;
    // The end certificate is the one the key belongs to; without a key, the first one.
    auto own = certificates.begin();
    // With certificates A, B, C and the key of B, own points to B and the chain below becomes A,
    // C. A failed comparison also leaves an OpenSSL error, which list() clears at its end.
    if (key) {
        own = std::find_if(certificates.begin(), certificates.end(), [&](const Certificate& certificate) {
            return X509_check_private_key(certificate.native(), key.get()) == 1;
        });
        if (own == certificates.end()) {
            key.reset(); // a key of another certificate is of no use
            own = certificates.begin();
        }
    }
    CertificateStoreEntry entry;
    entry.certificate = *own;
    entry.key = key;
    for (auto it = certificates.begin(); it != certificates.end(); ++it) {
        if (it != own)
            entry.chain.push_back(*it);
    }
    entry.friendlyName = nameOfSubject(entry.certificate);
    entry.file = file;
    return entry;
}

struct NameFree {
    void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};
using NamePointer = std::unique_ptr<X509_NAME, NameFree>;

std::vector<NamePointer> decodeNames(const std::vector<std::string>& ders) {
    std::vector<NamePointer> names;
    for (const std::string& der : ders) {
        // d2i_X509_NAME advances the pointer it is given, so it gets a local one. A name that does
        // not decode is left out.
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
        if (X509_NAME* name = d2i_X509_NAME(nullptr, &bytes, static_cast<long>(der.size())))
            names.emplace_back(name);
    }
    return names;
}

// Issued by one of the authorities: the end certificate's issuer, or that of a certificate the
// file carries along with it.
bool issuedByAnyOf(const CertificateStoreEntry& entry, const std::vector<NamePointer>& authorities) {
    const auto issuedBy = [&](const Certificate& certificate) {
        const X509_NAME* issuer = X509_get_issuer_name(certificate.native());
        return std::any_of(authorities.begin(), authorities.end(),
                           [&](const NamePointer& name) { return X509_NAME_cmp(issuer, name.get()) == 0; });
    };
    // If the server lists only a root, a certificate issued by an intermediate still matches when
    // the file also carries that intermediate, whose issuer is the root.
    return issuedBy(entry.certificate) || std::any_of(entry.chain.begin(), entry.chain.end(), issuedBy);
}

// Names ordered as UTF-16 text, as the system's own name maps order them.
std::u16string orderKey(const std::string& name) {
    if (std::optional<std::u16string> text = ansiToUtf16(name))
        return *text;
    // Without a conversion each byte becomes one unit, so the name still gets a key and its entry
    // is not lost.
    return std::u16string(name.begin(), name.end());
}

} // namespace

CertificateStore::CertificateStore() : path(Paths::certificateStoreFolder()) {}

CertificateStore::CertificateStore(std::string folder) : path(std::move(folder)) {}

bool CertificateStore::isOpen() const {
    std::error_code error;
    // Opening the iterator is the test: a missing folder, a plain file or a lack of read
    // permission sets error.
    std::filesystem::directory_iterator probe(path, error);
    return !error;
}

std::vector<CertificateStoreEntry> CertificateStore::list() const {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // A folder that cannot be opened sets error at once and gives an empty list; an error while
    // advancing ends the walk with the files found so far. A failed is_regular_file skips just its
    // entry, since a successful increment clears error.
    for (std::filesystem::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error))
            files.push_back(it->path());
    }
    // Directory order is unspecified. Sorting makes the result repeatable and decides which of two
    // equal names findClientCertificates() keeps.
    std::sort(files.begin(), files.end());
    std::vector<CertificateStoreEntry> entries;
    for (const std::filesystem::path& file : files) {
        const std::string extension = lowerExtension(file);
        std::optional<CertificateStoreEntry> entry;
        if (extension == ".p12" || extension == ".pfx")
            entry = readPkcs12(file.string());
        else if (extension == ".pem")
            entry = readPem(file.string());
        if (entry)
            entries.push_back(std::move(*entry));
    }
    // A file that could not be read leaves its reasons behind; they are of no use to anyone.
    ERR_clear_error();
    return entries;
}

std::vector<CertificateStoreEntry>
CertificateStore::findClientCertificates(const std::vector<std::string>& issuers) const {
    // Decoded once for all entries. If issuers is not empty but nothing in it decodes, authorities
    // stays empty and no certificate matches.
    const std::vector<NamePointer> authorities = decodeNames(issuers);
    std::map<std::u16string, CertificateStoreEntry> byName;
    for (CertificateStoreEntry& entry : list()) {
        if (!entry.key || !entry.certificate.allowsAnyUsage({kClientAuthenticationUsage}))
            continue;
        if (!issuers.empty() && !issuedByAnyOf(entry, authorities))
            continue;
        // Assignment replaces an earlier entry of the same name: with a.pem and b.pem both named
        // "Test", b.pem stays.
        byName[orderKey(entry.friendlyName)] = std::move(entry);
    }
    std::vector<CertificateStoreEntry> found;
    for (auto& [name, entry] : byName)
        found.push_back(std::move(entry));
    return found;
}

} // namespace platform
