#pragma once

#include "testap/ApService.h"
#include "testap/config/ApConfigScript.h"
#include "testap/config/ApDocumentFolder.h"
#include "testap/config/ApDocumentRequest.h"
#include "testap/config/ApSettingsUpload.h"
#include "testap/login/ApLoginStep.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace testap {

// Serves a client's configuration fetches on one connection: CONFIG_REQUEST 22 and FILE_REQUEST
// 25 from the documents of a folder, and the settings upload SYNC_REQUEST 80 (acknowledged with
// SYNC_ACK 82 after its header, answered once it ended), each after the login steps its script
// asks for. Replies go out as RESPONSE 23 or in parts (24, 26, 81). What no document answers gets
// an ALERT 8 on the request's channel. The services one factory makes share the folder and the
// script, whose log records what they received.
class ApConfigService : public ApService {
public:
    // Requests of one connection still waiting for a login or for upload records; a request
    // beyond gets an ALERT kServerFailure.
    static constexpr size_t kMaxOpenRequests = 64;

    // The codes (and texts) of the Access Point's alerts.
    static constexpr uint32_t kNoSuchConfiguration = 1032026; // "No such configuration"
    static constexpr uint32_t kInvalidRecord = 1032051;       // "Invalid QRTP record."
    static constexpr uint32_t kServerFailure = 1000000;       // "General server failure"
    static constexpr uint32_t kLoginFailed = 5030151;         // an answer the login step refused

    ApConfigService(std::shared_ptr<const ApDocumentFolder> folder, std::shared_ptr<ApConfigScript> script);
    static ApServiceFactory factory(const std::shared_ptr<const ApDocumentFolder>& folder,
                                    const std::shared_ptr<ApConfigScript>& script);

    bool handle(ApConnection& connection, const ApRecord& record) override;

    // The login form after a SYNC_ACK with status 1 when no login is scripted for the upload.
    static ApLoginStep defaultLogin();

private:
    struct Request {
        ApDocumentRequest document; // a document request
        bool sync = false;          // a settings upload
        bool silent = false;        // its header was left unanswered
        ApSettingsUpload upload;
        uint64_t uploadSerial = 0; // its entry in the log
        std::vector<ApLoginStep> logins;
        bool connectionLogin = false; // its logins are the connection's own
        size_t loginsPassed = 0;
        bool awaitingAnswer = false;
    };

    bool documentRequest(ApConnection& connection, const ApRecord& record);
    bool settingsRecord(ApConnection& connection, const ApRecord& record);
    bool loginAnswer(ApConnection& connection, const ApRecord& record);
    // The scripted logins for a request of that type, else the connection's until it passed one.
    void takeLogins(Request& request, uint8_t requestType) const;
    // Sends the next login step, or the reply once every step passed and the upload ended.
    void proceed(ApConnection& connection, uint16_t channel);
    void serveDocument(ApConnection& connection, const ApDocumentRequest& request);
    void serveSettings(ApConnection& connection, uint16_t channel, const Request& request);
    void sendDocument(ApConnection& connection, uint16_t channel, uint8_t partType,
                      const std::vector<uint8_t>& document);
    // False (after an alert) when no further request may wait.
    bool roomFor(ApConnection& connection, uint16_t channel);

    std::shared_ptr<const ApDocumentFolder> folder;
    std::shared_ptr<ApConfigScript> script;
    std::map<uint16_t, Request> open; // by channel; the connection's thread only
    bool loggedIn = false;            // the connection's login passed
};

} // namespace testap
