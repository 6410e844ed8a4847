#pragma once

#include "platform/tls/Crypto.h"

#include <mutex>
#include <string>
#include <vector>

namespace platform {
class Certificate;
}

// Server certificates the user accepted despite a failed check, each for one host, kept until the
// program ends. Certificates are told apart by the SHA-256 of their encoding, so no second
// certificate can be made to pass for an accepted one. Connections of any thread share it.
class AcceptedCertificates {
public:
    // The program's one list.
    static AcceptedCertificates& process();

    // False (and nothing kept) when the certificate is empty or its digest cannot be made. Accepting
    // one already kept for the host keeps it once.
    bool accept(const std::string& host, const platform::Certificate& certificate);
    // Hosts compare without regard to case.
    bool accepted(const std::string& host, const platform::Certificate& certificate) const;
    size_t size() const;

private:
    struct Entry {
        std::string host;
        platform::Sha256Digest digest;
    };

    // Under the lock.
    bool contains(const std::string& host, const platform::Sha256Digest& digest) const;

    mutable std::mutex lock;
    std::vector<Entry> entries;
};
