/*
 * Turns the OpenSSL error queue into text and tests host strings for IP addresses.
 */
#include "platform/tls/TlsSupport.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace platform {

std::string takeOpenSslErrors() {
    std::string text;
    // ERR_get_error removes the oldest entry, so the loop ends with an empty queue and lists
    // errors in order.
    while (const unsigned long code = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        if (!text.empty())
            text += "; ";
        text += line;
    }
    return text;
}

bool isAddressLiteral(const std::string& host) {
    if (host.empty())
        return false;
    ASN1_OCTET_STRING* address = a2i_IPADDRESS(host.c_str());
    ASN1_OCTET_STRING_free(address);
    return address != nullptr;
}

} // namespace platform
