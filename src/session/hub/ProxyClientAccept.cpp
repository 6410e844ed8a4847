/*
 * Decides whether a connection may go ahead, asking the user through a modal prompt where needed.
 * For a connection to a resource, the text is built from the client's address and the first
 * configured resource that matches; the search runs under listLock and the dialog opens after its
 * release. A reverse connection is tested against the trusted access points first and goes through
 * unprompted when its access point is among them. A dialog result other than OK refuses.
 */
#include "app/api/DesktopApplication.h"
#include "app/api/DesktopDialogs.h"
#include "app/api/dialogs/ConnectionPrompt.h"
#include "app/api/dialogs/ReverseConnectionPrompt.h"
#include "base/ezo/Ezo.h"
#include "base/net/DottedAddress.h"
#include "base/threads/ScopedLock.h"
#include "session/config/ConfigCache.h"
#include "session/config/HostRecordDynamic.h"
#include "session/hub/ProxyClient.h"
#include "session/stores/TrustedAccessPoints.h"

#include <arpa/inet.h>

namespace {

constexpr uint32_t kConnectionRequest = 5030134;
constexpr uint32_t kReverseConnectionRequest = 5030161;
constexpr uint8_t kProtocolTcp = 1;

// A dynamic resource matches an address inside its range; any other, or a text that is not an
// address, matches by resource id.
bool matches(const HostRecord& record, const char* resource, uint32_t address) {
    // The kind test must come before the cast, because only a Dynamic record has the ipFrom and
    // ipTo read below.
    if (address != kDottedAddressNone && record.kind == HostRecord::Dynamic) {
        const auto& dynamic = static_cast<const HostRecordDynamic&>(record);
        const uint32_t host = ntohl(address);
        return ntohl(dynamic.ipFrom) <= host && host <= ntohl(dynamic.ipTo);
    }
    return record.resourceId == resource;
}

// The catalogue's user text without the code; its plain text where it has no user text of its own.
std::string userText(const Ezo& message) {
    std::string text = message.getUserMessage(false);
    if (text.empty()) {
        text = message.toString();
        // Cuts the code's digits and the one character after them: for 5030134 that is 7 + 1 = 8
        // characters.
        text.erase(0, std::to_string(message.getCode()).size() + 1);
    }
    return text;
}

} // namespace

bool ProxyClient::acceptConnection(const char* clientIp, uint16_t clientPort, const char* resource,
                                   uint16_t resourcePort) {
    // Replaced before use, since building or comparing a std::string from a null pointer is
    // undefined.
    if (resource == nullptr)
        resource = "";
    Ezo message(kConnectionRequest);
    message.addDetail("clientIp", clientIp);
    message.addDetail("clientPort", clientPort);
    message.addDetail("resourcePort", resourcePort);
    const uint32_t address = dottedAddress(resource);
    bool found = false;
    {
        ScopedLock guard(&listLock);
        // The break below leaves only the inner loop; testing found here stops the outer one, so
        // the first match in list order wins.
        for (auto configuration = configurations.begin(); configuration != configurations.end() && !found;
             ++configuration) {
            const ConfigCache& config = **configuration;
            for (const std::unique_ptr<HostRecord>& record : config.resources) {
                if (!matches(*record, resource, address))
                    continue;
                message.addDetail("resourceName", record->resourceName);
                // Port 443 is left out: host "gate" on 8443 reads "gate:8443", on 443 just "gate".
                message.addDetail("server", config.port == 443
                                                ? config.host
                                                : config.host + ":" + std::to_string(config.port));
                found = true;
                break;
            }
        }
    }
    if (!found)
        message.addDetail("resourceName", "[unknown:" + std::string(resource) + "]");
    std::unique_ptr<ConnectionPrompt> dialog =
        services.app->dialogs().createConnectionAlert(userText(message), 0);
    return dialog->DoModal() == dialog_result::kOk;
}

bool ProxyClient::acceptDynamicConnection(const char* clientIp, uint16_t clientPort, const char* resource,
                                          uint16_t resourcePort) {
    // No separate search is needed, as matches() already handles address ranges and resource ids.
    return acceptConnection(clientIp, clientPort, resource, resourcePort);
}

bool ProxyClient::acceptReverseConnection(uint8_t protocol, const char* accessPoint, const char* name,
                                          const char* sourceIp, uint16_t, const char* destinationIp,
                                          uint16_t destinationPort) {
    const std::string apHost = accessPoint != nullptr ? accessPoint : "";
    const std::string source =
        std::string(name != nullptr ? name : "") + " (" + (sourceIp != nullptr ? sourceIp : "") + ")";
    const std::string destination = std::string(destinationIp != nullptr ? destinationIp : "") + ":" +
                                    std::to_string(destinationPort) + " (" +
                                    (protocol == kProtocolTcp ? "TCP" : "UDP") + ")";
    // Trust depends on the access point's host alone; source and destination serve only the
    // prompt's text.
    if (isTrustedAccessPoint(apHost))
        return true;
    std::unique_ptr<ReverseConnectionPrompt> dialog = services.app->dialogs().createReverseConnectionAlert(
        userText(Ezo(kReverseConnectionRequest)), apHost, source, destination, 0);
    if (dialog->DoModal() != dialog_result::kOk)
        return false;
    // Read only after OK, so a refused prompt never adds to the trusted list.
    if (dialog->getAlwaysTrust())
        addTrustedAccessPoint(apHost);
    return true;
}
