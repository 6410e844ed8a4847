#pragma once

#include "quillon/server/ClientHandle.h"
#include "quillon/util/HelperUtils.h"

#include <cstdint>

// One driver installation request, from its arrival to its answer.
struct InstallRequest {
    static constexpr uint32_t kDigestSize = 16;

    uint32_t requestId = 0;
    uint32_t version = 0;               // as the client sent it; the version recorded is always this build's
    ClientHandle client;                // where the answer goes, once the copy has run
    uint32_t peerUid = 0;               // the client's uid, as the kernel gave it
    char source[HELPER_PATH_SIZE] = {}; // the staging file the client wrote
    char destination[HELPER_PATH_SIZE] = {}; // the installed driver file
    uint8_t md5[kDigestSize] = {};
};
