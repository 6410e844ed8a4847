#pragma once

#include "platform/tls/Certificate.h"

#include <memory>
#include <string>
#include <vector>

struct evp_pkey_st;

namespace platform {

// One certificate of the store with what the TLS layer needs to present it.
struct CertificateStoreEntry {
    std::string friendlyName;         // UTF-8
    Certificate certificate;          // the end certificate
    std::vector<Certificate> chain;   // further certificates of the same file (intermediates)
    std::shared_ptr<evp_pkey_st> key; // its private key; null when the file holds none
    std::string file;                 // the file it came from
};

// The per-user "MY" certificate store: a folder of PEM files (certificates and a private key)
// and PKCS#12 files (.p12 or .pfx, empty password). A certificate's friendly name is the
// PKCS#12 friendly name, else the first common name of its subject. The folder is read at each
// call, so files added or removed are seen at once.
class CertificateStore {
public:
    // The folder of the calling user's store (platform::Paths), or another one.
    CertificateStore();
    explicit CertificateStore(std::string folder);

    const std::string& folder() const { return path; }
    // True when the folder exists and can be listed.
    bool isOpen() const;

    // Every end certificate of the folder, in file-name order; unreadable files are skipped.
    std::vector<CertificateStoreEntry> list() const;

    // The certificates with a private key that may authenticate a client (extended key usage
    // client authentication, or none at all) and were issued by one of the certificate
    // authorities named in issuers (DER-encoded names, as a TLS server lists them; every
    // certificate when the list is empty). Ordered by friendly name; of two certificates with
    // the same name the one listed later is kept.
    std::vector<CertificateStoreEntry> findClientCertificates(const std::vector<std::string>& issuers) const;

private:
    std::string path;
};

} // namespace platform
