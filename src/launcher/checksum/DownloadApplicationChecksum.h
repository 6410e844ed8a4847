#pragma once

#include "launcher/LauncherRequestSender.h"

#include <cstdint>
#include <string>

class SignedChecksumFile;

// Fetches "/zo/<name>.sfv" from the Access Point and verifies it. 0 with the 16-byte MD5 digest
// the archive must have in digest (and 16 in digestLength); 6040003, with no digest, when the
// request fails, the protocol is not "https" or the body fails a check. Only a body that verifies
// counts, whatever the status said (an answer other than 200 has no body here).
int downloadApplicationChecksum(const std::string& host, uint16_t port, const std::string& name,
                                const std::string& protocol, uint8_t digest[16], int* digestLength,
                                const SignedChecksumFile& verifier,
                                const LauncherRequestSender& send = sendLauncherRequestOnce);

// The same with the key the program was built with.
int downloadApplicationChecksum(const std::string& host, uint16_t port, const std::string& name,
                                const std::string& protocol, uint8_t digest[16], int* digestLength);
