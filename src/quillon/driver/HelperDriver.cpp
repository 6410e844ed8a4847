/*
 * Carries a driver installation from the client's message to its answer. helper_install_driver
 * parses the frame, and helper_install_request opens the files and queues a job.
 * helper_install_work then sets the job's verified and upToDate, from which helper_install_finish
 * decides whether to put the driver in place before it replies. The job carries the request, the
 * descriptors and the temporary copy's path between the threads, and helper_install_close_job
 * releases the files when a step refuses or the work is over.
 */
#include "quillon/driver/HelperDriver.h"

#include "base/log/Logger.h"
#include "platform/registry/Registry.h"
#include "quillon/driver/DriverImage.h"
#include "quillon/flush/HelperFlush.h"
#include "quillon/protocol/HelperProperty.h"
#include "quillon/protocol/QRTPMessage.h"
#include "quillon/protocol/QRTPMessageException.h"
#include "quillon/server/HelperClient.h"
#include "quillon/server/HelperCommand.h"
#include "quillon/util/ConnectionQuota.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>

namespace {

HelperInstallHook verifiedHook = nullptr;
HelperInstallHook copyHook = nullptr;

uint32_t storedVersion() {
    uint32_t type = 0;
    uint32_t version = 0;
    // Passed in as the room available and compared afterwards, so a value of another type or
    // length is replaced by HELPER_DRIVER_VERSION.
    uint32_t size = sizeof version;
    if (helper_property_get(HELPER_DRIVER_KEY, HELPER_DRIVER_VERSION_VALUE, &type, &version, &size) != 0 ||
        type != platform::REG_DWORD || size != sizeof version) {
        LOG_AT(2, "INSTALL: COULD NOT GET DRIVER VERSION FROM REGISTRY");
        return HELPER_DRIVER_VERSION;
    }
    return version;
}

// Compares the destination's checksum with the request's digest, which helper_install_work has
// already matched to the shipped image. A destination that is missing or cannot be read counts as
// not installed, so the copy goes ahead.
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
int installVerified(InstallJob& job) {
    InstallRequest* request = job.request.get();
    // The unneeded temporary copy stays named in the job, and helper_install_close_job removes it.
    // A failed start is logged but still answered with 0.
    if (job.upToDate) {
        LOG_AT(3, "INSTALL: THE ORIGINAL DRIVER IS UP TO DATE. NO NEED UPDATE");
        // Users may start the driver's service; one that stopped is started with the image in place.
        if (!helper_install_running() && helper_install_start(request) != 0)
            LOG_AT(2, "INSTALL: COULD NOT START DRIVER");
        return 0;
    }
    // Equal versions only add a log line; the digest comparison behind upToDate is what decides
    // whether the copy is skipped.
    if (storedVersion() == request->version)
        LOG_AT(3, "INSTALL: DRIVER VERSION IS UP TO DATE (IGNORING)");
    // The path leaves the job because helper_install_copy either renames the file or removes it,
    // and closing the job must not remove that name again. The clear is needed since a moved-from
    // string may still hold text.
    const std::string temporary = std::move(job.temporary);
    job.temporary.clear();
    if (helper_install_copy(temporary.c_str(), request->destination) != 0) {
        LOG_AT(1, "INSTALL: COPY DRIVER FAILED");
        return -1;
    }
    // From here on the new image is in place, so failures to start it, record its version or
    // delete the staged file are logged and the result stays 0.
    if (helper_install_start(request) != 0)
        LOG_AT(2, "INSTALL: COULD NOT START DRIVER");
    // The recorded version is this service's own constant, not the number the client sent, because
    // the installed bytes are the shipped image's.
    const uint32_t version = HELPER_DRIVER_VERSION;
    if (helper_property_set(HELPER_DRIVER_KEY, HELPER_DRIVER_VERSION_VALUE, platform::REG_DWORD, &version,
                            sizeof version) != 0)
        LOG_AT(2, "INSTALL: COULD STORE DRIVER VERSION IN REGISTRY");
    if (helper_install_delete_staging(job.staging) != 0)
        LOG_AT(2, "INSTALL: FAILED TO DELETE TEMPORARY FILE");
    return 0;
}

} // namespace

void helper_install_set_verified_hook(HelperInstallHook hook) {
    verifiedHook = hook;
}

void helper_install_set_copy_hook(HelperInstallHook hook) {
    copyHook = hook;
}

int helper_install_request(std::unique_ptr<InstallRequest> request) {
    auto job = std::make_unique<InstallJob>();
    // The staging file is opened on behalf of the peer's uid, so a request without a known uid is
    // refused before anything is opened.
    if (request->peerUid == ConnectionQuota::kUnknownUid ||
        helper_install_open_staging(request->source, request->peerUid, &job->staging) != 0) {
        helper_install_close_job(*job);
        return -1;
    }
    if (helper_install_destination(request->destination) != 0) {
        LOG_AT(1, "INSTALL: NO DESTINATION");
        helper_install_close_job(*job);
        return -1;
    }
    job->image = helper_install_open_image();
    if (job->image < 0) {
        helper_install_close_job(*job);
        return -1;
    }
    // The request moves into the job only after the last step that still needs it here; the work
    // and finish steps read it from the job.
    job->request = std::move(request);
    return helper_install_queue(std::move(job));
}

void helper_install_work(InstallJob& job) {
    if (copyHook != nullptr)
        copyHook();
    const InstallRequest& request = *job.request;
    job.verified =
        helper_install_verify(job.staging, job.image, request.md5, request.destination, &job.temporary);
    // Runs only after a successful verification, because the request's digest says nothing about
    // the shipped image until then.
    if (job.verified == 0)
        job.upToDate = alreadyInstalled(request);
}

void helper_install_finish(InstallJob& job) {
    // A failed verification skips the installation but is still answered: -1 goes out as
    // 0xFFFFFFFF in the unsigned status.
    int result = job.verified;
    if (result == 0) {
        if (verifiedHook != nullptr)
            verifiedHook();
        result = installVerified(job);
    }
    if (helper_flush_reply(static_cast<uint32_t>(result), job.request->requestId, job.request->client) < 0)
        LOG_AT(4, "INSTALL: FAILED TO REPLY REQUEST");
    helper_install_close_job(job);
}

// Clearing the path and setting image to -1 after release keeps a repeated call from removing the
// file or closing the descriptor number again.
void helper_install_close_job(InstallJob& job) {
    if (!job.temporary.empty())
        std::remove(job.temporary.c_str());
    job.temporary.clear();
    helper_install_close_staging(&job.staging);
    if (job.image >= 0)
        close(job.image);
    job.image = -1;
}

int helper_install_driver(const uint8_t* frame, uint32_t length, ClientConnection* connection) {
    QRTPMessage message(frame, length);
    uint32_t requestId = 0;
    const char* source = nullptr;
    QRTPBlob digest;
    uint32_t version = 0;
    // Read outside the try block: without a request id no answer can be addressed, so an exception
    // here is left to the caller.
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
    // The answer may be sent after this call has returned, so the request carries a client handle
    // and a copy of the uid. A null connection gets kUnknownUid, which helper_install_request
    // refuses.
    request->client = helper_client_handle(connection);
    request->peerUid = connection != nullptr ? connection->peerUid : ConnectionQuota::kUnknownUid;
    // This is the answer unless the last branch replaces it. Completeness is tested first because
    // source may still be null after a failed read, and strlen must not be given null.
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
        result = helper_install_request(std::move(request));
        // A queued job is answered by helper_install_finish, so replying here too would answer the
        // same request id twice.
        if (result == HELPER_LATER)
            return HELPER_LATER;
    }
    if (helper_command_reply_status(requestId, static_cast<uint32_t>(result), connection) !=
        HELPER_ANSWERED) {
        LOG_AT(4, "INSTALL: FAILED TO REPLY REQUEST");
        return HELPER_FAILED;
    }
    return HELPER_ANSWERED;
}
