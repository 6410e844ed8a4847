#pragma once

// The PEM public key of the build's update signer (the build setting AMBREL_UPDATE_KEY).
const char* service_update_key();
