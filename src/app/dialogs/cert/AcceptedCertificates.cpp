/*
 * Keeps pairs of host and certificate digest and answers whether a pair is among them. Adding and
 * asking both hash the certificate before they take the lock, so the hashing holds up no other
 * thread, and then scan the shared list under it. Nothing here removes an entry.
 */
#include "app/dialogs/cert/AcceptedCertificates.h"

#include "platform/tls/Certificate.h"

#include <strings.h>

#include <optional>

namespace {

// An empty encoding and a failed hash give the same nullopt, which both callers answer with false.
std::optional<platform::Sha256Digest> digestOf(const platform::Certificate& certificate) {
    const std::vector<uint8_t> encoded = certificate.encoded();
    platform::Sha256Digest digest{};
    if (encoded.empty() || !platform::sha256(encoded.data(), encoded.size(), digest))
        return std::nullopt;
    return digest;
}

} // namespace

AcceptedCertificates& AcceptedCertificates::process() {
    static AcceptedCertificates list;
    return list;
}

bool AcceptedCertificates::accept(const std::string& host, const platform::Certificate& certificate) {
    const std::optional<platform::Sha256Digest> digest = digestOf(certificate);
    if (!digest)
        return false;
    std::lock_guard<std::mutex> guard(lock);
    // Search and insertion share one hold of the lock, so two threads accepting the same pair
    // cannot both add it.
    if (!contains(host, *digest))
        entries.push_back(Entry{host, *digest});
    return true;
}

bool AcceptedCertificates::accepted(const std::string& host, const platform::Certificate& certificate) const {
    const std::optional<platform::Sha256Digest> digest = digestOf(certificate);
    if (!digest)
        return false;
    std::lock_guard<std::mutex> guard(lock);
    return contains(host, *digest);
}

// Takes no lock itself: std::mutex is not recursive, and the callers already hold it.
bool AcceptedCertificates::contains(const std::string& host, const platform::Sha256Digest& digest) const {
    for (const Entry& entry : entries) {
        if (entry.digest == digest && strcasecmp(entry.host.c_str(), host.c_str()) == 0)
            return true;
    }
    return false;
}

size_t AcceptedCertificates::size() const {
    std::lock_guard<std::mutex> guard(lock);
    return entries.size();
}
