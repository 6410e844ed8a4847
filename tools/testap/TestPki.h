#pragma once

#include <memory>
#include <string>
#include <vector>

namespace testap {

// A small public-key infrastructure made at test time: a certificate authority and the server
// and client certificates issued by it (or by a second authority that nobody trusts), written as
// PEM and PKCS#12 files into a folder given by the test. EC P-256 keys; private key files are
// readable by their owner only. Nothing of it is kept beyond the folder.
class TestPki {
public:
    // The files of one issued certificate.
    struct Issued {
        std::string certificateFile; // the certificate (PEM)
        std::string keyFile;         // its private key (PEM)
        std::string chainFile;       // the certificate, then its issuer's (PEM)
        std::string pkcs12File;      // certificate, key and issuer, empty password; "" when not made
    };

    // Makes the authority "Ambrel Test CA"; the folder is created when missing. Throws
    // std::runtime_error on failure, as every operation does.
    explicit TestPki(std::string folder);
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::string& folder() const { return path; }
    // The authority's certificate (PEM): what a client trusts.
    const std::string& caFile() const;
    // The other authority's certificate, which nobody is told to trust.
    const std::string& unknownCaFile();

    // A server certificate for the DNS names and addresses with the given extended key usages
    // (names as the openssl configuration knows them, e.g. "serverAuth", "msSGC", "nsSGC" or a
    // dotted identifier; none: no extension). Files are named after stem.
    Issued issueServer(const std::string& stem, const std::vector<std::string>& dnsNames,
                       const std::vector<std::string>& addresses,
                       const std::vector<std::string>& usages = {"serverAuth"}, bool byUnknownCa = false);
    // "localhost" and 127.0.0.1, serverAuth.
    Issued goodServer();
    // Only "wrong-host.invalid".
    Issued wrongHostServer();
    // As goodServer, from the authority nobody trusts.
    Issued unknownCaServer();

    // A client certificate for commonName with the usages (default clientAuth). A PKCS#12 file
    // <stem>.p12 carrying friendlyName (none when empty) goes into storeFolder when it is given.
    Issued issueClient(const std::string& stem, const std::string& commonName,
                       const std::string& friendlyName, const std::string& storeFolder,
                       const std::vector<std::string>& usages = {"clientAuth"}, bool byUnknownCa = false);

private:
    struct Authority;
    struct Request;
    Issued issue(const Request& request);
    Authority& authority(bool unknown);

    std::string path;
    std::unique_ptr<Authority> trusted;
    std::unique_ptr<Authority> untrusted;
    long serial = 1;
};

} // namespace testap
