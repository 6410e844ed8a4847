#pragma once

#include "quillon/server/ClientConnection.h"
#include "quillon/util/HelperUtils.h"

#include <cstdint>

// One driver installation request, from its arrival to its answer.
struct InstallRequest {
    static constexpr uint32_t kDigestSize = 16;

    uint32_t requestId = 0;
    uint32_t version = 0; // as the client sent it; the version recorded is always this build's
    ClientConnection* connection = nullptr;
    char source[HELPER_PATH_SIZE] = {};      // the staging file the client wrote
    char destination[HELPER_PATH_SIZE] = {}; // the installed driver file
    uint8_t md5[kDigestSize] = {};
};
