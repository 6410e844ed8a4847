#pragma once

namespace platform {

// The PEM public key of the build's update signer (the build setting AMBREL_UPDATE_KEY): new
// service and client programs are installed only with its signature.
const char* updateKey();

} // namespace platform
