#pragma once

#include "platform/tls/Certificate.h"

#include <cstdint>
#include <string>
#include <vector>

// Checks a server's chain (its own certificate first) for host against the system's trusted
// authorities and those of the user's "ExtraCAFile" setting, as read now: a trusted chain, a
// certificate for server authentication, the host named. Gives 0 or a kCertificate... result of
// platform/tls/TlsPeerCertificate.h, with the reason in reason.
uint32_t checkServerChain(const std::vector<platform::Certificate>& chain, const std::string& host,
                          std::string& reason);
