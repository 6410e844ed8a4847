/*
 * Carries out network requests either in this process, when local is set, or through the Quillon
 * service with the libqn library. The constructor chooses the path and, for the service, creates
 * the context and waits for it to become ready. It leaves the outcome in state and
 * unavailableCode. Service requests first test connected() and report plain success or failure,
 * while flush, execute and the two updates fail on the local path.
 */
#include "sysint/QuillonInstance.h"

#include "base/log/Logger.h"
#include "platform/net/Socket.h"
#include "sysint/quillon/LibQN.h"
#include "sysint/update/UpdateHelper.h"

#include <atomic>
#include <sstream>
#include <vector>

namespace {

const char* statusName(int status) {
    switch (status) {
    case 0:
        return "HELPER_STATUS_DISCONNECTED";
    case 1:
        return "HELPER_STATUS_READY";
    case 2:
        return "HELPER_STATUS_UPGRADE";
    case 3:
        return "HELPER_STATUS_ERROR";
    default:
        return "Unknown";
    }
}

void libraryLog(int level, const char* text, int) {
    QuillonInstance::log(level, text);
}

// A function given in the options takes the place of the system query, here and in installed().
bool running(const QuillonInstance::Options& options) {
    return options.serviceRunning ? options.serviceRunning()
                                  : UpdateHelper::IsServiceRunning(QuillonInstance::kServiceName);
}

bool installed(const QuillonInstance::Options& options) {
    return options.serviceInstalled ? options.serviceInstalled()
                                    : UpdateHelper::IsServiceInstalled(QuillonInstance::kServiceName);
}

} // namespace

QuillonInstance::QuillonInstance(const Options& options) : local(options.local), resolver(options.resolver) {
    // The local path needs neither service nor context, so context stays null and the destructor
    // has nothing to release.
    if (local)
        return;
    if (!running(options)) {
        // Tells a stopped service from a missing one, so that the caller gets a separate code for
        // each.
        if (installed(options)) {
            unavailableCode = kServiceNotRunning;
            LOG_ERROR("Quillon is unavailable. [stopped]Contract your system administrator help to start the "
                      "service %s",
                      kServiceName);
        } else {
            unavailableCode = kServiceNotInstalled;
            LOG_ERROR("Quillon is unavailable. [not installed]");
        }
        return;
    }
    LOG_INFO("Load QN instance");
    // Assumed until the service proves otherwise: a failed create, a timeout or a status other
    // than ready leaves this code in place.
    unavailableCode = kServiceNoAnswer;
    state = libqn_create(&context, options.client);
    if (state != 0)
        return;
    libqn_set_log(libraryLog);
    int status = LIBQN_STATUS_FAILED;
    // A result of 0 means only that an answer came. Whether the service can be used is told by
    // status, which is why both are tested below.
    state = libqn_wait_ready(context, &status, options.readyWaitMs);
    if (state == LIBQN_TIMEOUT)
        LOG_ERROR("Initialize service timeout [%dms]", static_cast<int>(options.readyWaitMs));
    else if (state != 0)
        LOG_ERROR("Initialize service failed");
    if (state == 0 && status == LIBQN_STATUS_READY)
        unavailableCode = 0;
    if (state == 0 && status == LIBQN_STATUS_REFUSED) {
        tellRefused();
        state = -1; // no request goes to a context without a connection
    }
    // If the wait itself failed, status may hold no answer, so the failed status is logged in its
    // place.
    LOG_INFO("Quillon status: %s", statusName(state == 0 ? status : LIBQN_STATUS_FAILED));
}

void QuillonInstance::tellRefused() {
    // Every link to the service of this run would be refused alike: one line says it.
    static std::atomic<bool> told{false};
    // The exchange returns the former value, so among several threads exactly one finds false and
    // logs the error. The others write only a debug line.
    if (told.exchange(true)) {
        LOG_DEBUG("Quillon did not accept this program (%u)", kServiceNoAnswer);
        return;
    }
    LOG_ERROR("Quillon closed the connection before its challenge: the service did not accept this program "
              "(%u); it serves only the members of its client group",
              kServiceNoAnswer);
}

QuillonInstance::~QuillonInstance() {
    if (context == nullptr)
        return;
    LOG_INFO("Unload QN instance");
    libqn_destroy(&context);
}

QuillonInstanceFactory quillonInstanceFactory(const QuillonInstance::Options& options) {
    // The options are copied into the function, which may therefore be called after the caller's
    // own options are gone.
    return [options] { return std::make_unique<QuillonInstance>(options); };
}

void QuillonInstance::log(int level, const char* text) {
    // Null and empty texts are dropped before they reach the format below.
    if (text == nullptr || *text == '\0')
        return;
    LOG_AT(static_cast<unsigned>(level), "%s", text);
}

bool QuillonInstance::untilReady(uint32_t ms) {
    if (context == nullptr)
        return false;
    // Starts as the error status, so a call that leaves it untouched cannot be taken for ready,
    // which is 1.
    int status = 3;
    const int result = libqn_wait_ready(context, &status, ms);
    if (result == LIBQN_TIMEOUT)
        LOG_ERROR("Initialize service timeout [%dms]", static_cast<int>(ms));
    else if (result != 0)
        LOG_ERROR("Initialize service failed");
    return result == 0 && status == 1;
}

bool QuillonInstance::flush(uint32_t timeoutMs) {
    LOG_INFO("QN Flush Request");
    if (local || !connected())
        return false;
    // The reply carries the set of flush steps that worked: any step counts as a flush.
    const int result = libqn_flush(context, timeoutMs);
    // Three bits give 1 to 7: a reply of 5 means that the first and third steps worked. Zero means
    // that none did, and values outside the range count as failure.
    return result > 0 && result <= 7;
}

bool QuillonInstance::acquire(uint32_t timeoutMs, uint32_t address, const std::string& accessPointHost,
                              uint32_t& ezoCode, uint32_t& winError) {
    LOG_INFO("QN Acquire Request");
    // Cleared first, so an early return leaves no codes from a previous call. On the service path
    // winError stays 0.
    ezoCode = 0;
    winError = 0;
    if (accessPointHost.empty())
        return false;
    if (local)
        return acquireLocally(address, accessPointHost, ezoCode, winError);
    if (!connected())
        return false;
    // Preset for the case that neither the lookup nor the text gives an address; the request is
    // sent all the same.
    uint32_t server = 0xFFFFFFFFu;
    std::vector<uint32_t> addresses;
    // Only the first address found is used. If the lookup fails or finds none, the host is read as
    // a numeric IPv4 address instead.
    if (resolver(accessPointHost, addresses) == 0 && !addresses.empty()) {
        server = addresses.front();
        LOG_TRACE("Resolved %s to %s", accessPointHost.c_str(), platform::ipv4Text(server).c_str());
    } else {
        platform::parseIpv4(accessPointHost, server);
    }
    int code = 0;
    const int result = libqn_acquire(context, timeoutMs, address, server, &code);
    // Handed on before the result is judged, so the caller can see the code when the request
    // fails.
    ezoCode = static_cast<uint32_t>(code);
    return result == 0;
}

bool QuillonInstance::acquireLocally(uint32_t address, const std::string& host, uint32_t& ezoCode,
                                     uint32_t& winError) {
    // Both checks come before the address is assigned, so a conflict changes nothing. Either
    // nonzero result counts as a conflict, and winError then stays 0.
    if (isAddressInUse(address) != 0 || isServerOnSameNetwork(host, address, resolver) != 0) {
        ezoCode = kAddressConflict;
        return false;
    }
    // Here winError is passed on to be filled, next to the general code set below.
    if (assignAddress(host, address, winError, resolver) != 0) {
        ezoCode = kAddressNotAssigned;
        return false;
    }
    return true;
}

bool QuillonInstance::release(uint32_t timeoutMs, uint32_t address) {
    LOG_INFO("QN Release Request");
    if (local) {
        // The outcome is not looked at, so a local release reports success in every case.
        releaseAddress(address);
        return true;
    }
    return connected() && libqn_release(context, timeoutMs, address) == 0;
}

bool QuillonInstance::execute(uint32_t timeoutMs, const std::string& commandLine) {
    LOG_INFO("QN Execute Command Request. Command=%s", commandLine.c_str());
    if (local || !connected())
        return false;
    // Tested after the connection, so an empty command gives this log line only when the service
    // could have been asked.
    if (commandLine.empty()) {
        LOG_DEBUG("No command specified for executing");
        return false;
    }
    return libqn_execute(context, timeoutMs, commandLine.c_str()) == 0;
}

bool QuillonInstance::installdriver(uint32_t timeoutMs, const std::string& path, const uint8_t md5[16],
                                    uint32_t version) {
    LOG_INFO("QN Install Driver Request.");
    if (local || !connected())
        return false;
    // The digest is an array parameter, which is really a pointer and can be null.
    if (path.empty() || md5 == nullptr) {
        LOG_DEBUG("No driver file specified for driver update");
        return false;
    }
    return libqn_install_driver(context, timeoutMs, path.c_str(), md5, version) == 0;
}

bool QuillonInstance::updateservice(uint32_t timeoutMs, const std::string& serviceProgram,
                                    const std::string& newServiceFile, const std::string& signatureFile) {
    LOG_INFO("QN Update Service Request.");
    if (local || !connected())
        return false;
    // A quote inside a path would end its argument early and shift the ones after it, so such a
    // path is refused, as is an empty one.
    for (const std::string* path : {&serviceProgram, &newServiceFile, &signatureFile}) {
        // Each is given in quotes.
        if (path->empty() || path->find('"') != std::string::npos) {
            LOG_DEBUG("No usable file specified for service update");
            return false;
        }
    }
    // The service gets this as an ordinary command, for example "svc.exe" --service-upgrade
    // "new.exe" "new.sig". The quotes keep paths with spaces whole, and execute() tests the
    // connection again.
    return execute(timeoutMs, "\"" + serviceProgram + "\" --service-upgrade \"" + newServiceFile + "\" \"" +
                                  signatureFile + "\"");
}

bool QuillonInstance::addDnsSuffix(uint32_t timeoutMs, const std::string& suffix) {
    LOG_INFO("QN Acquire DNS suffix Request");
    if (local)
        return addSearchListSuffix(suffix);
    return connected() && libqn_add_dns_suffix(context, timeoutMs, suffix.c_str()) == 0;
}

bool QuillonInstance::removeDnsSuffix(uint32_t timeoutMs, const std::string& suffix) {
    LOG_INFO("QN Release DNS suffix");
    if (local) {
        // The local call takes no name, so the suffix argument plays no part here, and the result
        // is true in every case.
        removeSearchListSuffix();
        return true;
    }
    if (!connected())
        return false;
    // A configuration's suffixes come as one list; the service takes one name per request.
    bool removed = true;
    // For "a.test,,b.test" two requests are sent, as the empty piece is skipped. A failed one
    // makes the result false but does not stop the rest, and an empty list gives true.
    std::istringstream names(suffix);
    for (std::string name; std::getline(names, name, ',');) {
        if (!name.empty() && libqn_remove_dns_suffix(context, timeoutMs, name.c_str()) != 0)
            removed = false;
    }
    return removed;
}
