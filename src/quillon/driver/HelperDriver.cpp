#include "quillon/driver/HelperDriver.h"

#include "base/log/Logger.h"
#include "platform/registry/Registry.h"
#include "quillon/protocol/HelperProperty.h"
#include "quillon/protocol/QRTPMessage.h"
#include "quillon/protocol/QRTPMessageException.h"
#include "quillon/server/HelperCommand.h"
#include "quillon/util/ConnectionQuota.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

HelperInstallHook verifiedHook = nullptr;

uint32_t storedVersion() {
    uint32_t type = 0;
    uint32_t version = 0;
    uint32_t size = sizeof version;
    if (helper_property_get(HELPER_DRIVER_KEY, HELPER_DRIVER_VERSION_VALUE, &type, &version, &size) != 0 ||
        type != platform::REG_DWORD || size != sizeof version) {
        LOG_AT(2, "INSTALL: COULD NOT GET DRIVER VERSION FROM REGISTRY");
        return HELPER_DRIVER_VERSION;
    }
    return version;
}

bool alreadyInstalled(const InstallRequest& request) {
    if (!helper_util_file_exists(request.destination))
        return false;
    uint8_t installed[16] = {};
    if (!helper_util_check(request.destination, installed)) {
        LOG_AT(3, "INSTALL: TARGET CHECKSUM ERROR (CONTINUE)");
        return false;
    }
    return std::memcmp(installed, request.md5, sizeof installed) == 0;
}

// From the verified copy on: the steps that put the driver in place.
int installVerified(InstallRequest* request, const std::string& temporary, const StagingFile& staging) {
    if (alreadyInstalled(*request)) {
        LOG_AT(3, "INSTALL: THE ORIGINAL DRIVER IS UP TO DATE. NO NEED UPDATE");
        std::remove(temporary.c_str());
        return 0;
    }
    if (storedVersion() == request->version)
        LOG_AT(3, "INSTALL: DRIVER VERSION IS UP TO DATE (IGNORING)");
    if (helper_install_copy(temporary.c_str(), request->destination) != 0) {
        LOG_AT(1, "INSTALL: COPY DRIVER FAILED");
        return -1;
    }
    if (helper_install_start(request) != 0)
        LOG_AT(2, "INSTALL: COULD NOT START DRIVER");
    const uint32_t version = HELPER_DRIVER_VERSION;
    if (helper_property_set(HELPER_DRIVER_KEY, HELPER_DRIVER_VERSION_VALUE, platform::REG_DWORD, &version,
                            sizeof version) != 0)
        LOG_AT(2, "INSTALL: COULD STORE DRIVER VERSION IN REGISTRY");
    if (helper_install_delete_staging(staging) != 0)
        LOG_AT(2, "INSTALL: FAILED TO DELETE TEMPORARY FILE");
    return 0;
}

} // namespace

void helper_install_set_verified_hook(HelperInstallHook hook) {
    verifiedHook = hook;
}

int helper_install_request(InstallRequest* request) {
    const uint32_t peer =
        request->connection != nullptr ? request->connection->peerUid : ConnectionQuota::kUnknownUid;
    StagingFile staging;
    if (peer == ConnectionQuota::kUnknownUid ||
        helper_install_open_staging(request->source, peer, &staging) != 0) {
        LOG_AT(1, "INSTALL: CHECKSUM FAILED!");
        return -1;
    }
    if (helper_install_destination(request->destination) != 0) {
        LOG_AT(1, "INSTALL: NO DESTINATION");
        helper_install_close_staging(&staging);
        return -1;
    }
    std::string temporary;
    int result = helper_install_verify(staging, request->md5, request->destination, &temporary);
    if (result == 0) {
        if (verifiedHook != nullptr)
            verifiedHook();
        result = installVerified(request, temporary, staging);
    }
    helper_install_close_staging(&staging);
    return result;
}

int helper_install_driver(const uint8_t* frame, uint32_t length, ClientConnection* connection) {
    QRTPMessage message(frame, length);
    uint32_t requestId = 0;
    const char* source = nullptr;
    QRTPBlob digest;
    uint32_t version = 0;
    message.readInt32(&requestId);
    bool complete = true;
    try {
        message.readString(&source);
        message.readBlob(&digest);
        message.readInt32(&version);
    } catch (const QRTPMessageException&) {
        // The request id is known: the client learns of the failure at once instead of waiting.
        complete = false;
    }
    LOG_AT(5, "MSG: RECEIVED MESSAGE OF TYPE 0x%02x WITH COOKIE: %d", message.type(),
           static_cast<int>(requestId));

    std::unique_ptr<InstallRequest> request(new (std::nothrow) InstallRequest);
    if (!request) {
        LOG_AT(1, "Could not allocate memory for install request");
        return HELPER_FAILED;
    }
    request->requestId = requestId;
    request->version = version;
    request->connection = connection;
    int result = -1;
    // A digest of another length, or a path the field cannot hold whole, names nothing to install.
    if (!complete)
        LOG_AT(1, "INSTALL: REQUEST INCOMPLETE");
    else if (digest.length != InstallRequest::kDigestSize)
        LOG_AT(1, "INSTALL: DIGEST OF %u BYTES REFUSED", digest.length);
    else if (std::strlen(source) >= sizeof request->source)
        LOG_AT(1, "INSTALL: SOURCE PATH TOO LONG");
    else {
        std::memcpy(request->source, source, std::strlen(source) + 1);
        std::memcpy(request->md5, digest.data, InstallRequest::kDigestSize);
        result = helper_install_request(request.get());
    }
    if (helper_command_reply_status(requestId, static_cast<uint32_t>(result), connection) !=
        HELPER_ANSWERED) {
        LOG_AT(4, "INSTALL: FAILED TO REPLY REQUEST");
        return HELPER_FAILED;
    }
    return HELPER_ANSWERED;
}
