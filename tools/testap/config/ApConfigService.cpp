/*
 * Answers one connection's document requests and settings uploads, holding back those that must
 * wait for a login or for more upload records. handle() sorts records by type, and what waits is
 * kept in a map by channel, so a channel has at most one request pending. Login answers and upload
 * records both lead to proceed(), which sends the next login step or, when nothing is outstanding,
 * removes the entry and serves the reply. A document request without logins skips the map and is
 * answered at once. The script is consulted anew at each stage, so a test's changes take effect
 * midway.
 */
#include "testap/config/ApConfigService.h"

#include "base/log/Logger.h"
#include "testap/ApConnection.h"
#include "testap/config/ApSettingsAnswer.h"
#include "testap/record/ApRecord.h"
#include "testap/record/ApRecords.h"

#include <chrono>
#include <optional>
#include <utility>

namespace testap {

namespace {

using Status = ApDocumentFolder::Lookup::Status;

uint64_t wallClockMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

unsigned long long idOf(const ApConnection& connection) {
    return static_cast<unsigned long long>(connection.id());
}

} // namespace

ApConfigService::ApConfigService(std::shared_ptr<const ApDocumentFolder> folder,
                                 std::shared_ptr<ApConfigScript> script)
    : folder(std::move(folder)), script(std::move(script)) {}

// The function keeps its own shared pointers, so folder and script live as long as the factory
// does. Each service it makes starts with its own waiting requests and login state.
ApServiceFactory ApConfigService::factory(const std::shared_ptr<const ApDocumentFolder>& folder,
                                          const std::shared_ptr<ApConfigScript>& script) {
    return [folder, script] { return std::make_unique<ApConfigService>(folder, script); };
}

ApLoginStep ApConfigService::defaultLogin() {
    return ApLoginStep::form({{"local.password", "Password"}});
}

// The result tells whether the record was consumed. Requests and uploads on channel 0 are left
// alone, so no entry for channel 0 ever exists and a login answer there finds nothing.
bool ApConfigService::handle(ApConnection& connection, const ApRecord& record) {
    switch (record.type) {
    case record::kConfigRequest:
    case record::kFileRequest:
        return record.channel != 0 && documentRequest(connection, record);
    case record::kSyncRequest:
        return record.channel != 0 && settingsRecord(connection, record);
    case record::kAuthChallenge:
    case record::kSsoResponse:
        return loginAnswer(connection, record);
    case record::kClose:
        open.erase(record.channel);
        return false; // other services may have business on the channel too
    default:
        return false;
    }
}

bool ApConfigService::documentRequest(ApConnection& connection, const ApRecord& record) {
    ApDocumentRequest request = ApDocumentRequest::parse(record.type, record.payload);
    request.connection = connection.id();
    request.channel = record.channel;
    // Logged before the check for form, so a test also sees the malformed requests.
    script->log().addRequest(request);
    open.erase(record.channel); // a new request on a channel ends what waited there
    if (!request.wellFormed) {
        LOG_WARNING("testap %llu: malformed request of type %u on channel %u", idOf(connection),
                    static_cast<unsigned>(record.type), static_cast<unsigned>(record.channel));
        connection.sendAlert(record.channel, kInvalidRecord, "Invalid QRTP record.");
        return true;
    }
    Request waiting;
    takeLogins(waiting, record.type);
    // A request that need not wait takes no place in the map, so it is served even when the limit
    // of waiting requests is reached.
    if (waiting.logins.empty()) {
        serveDocument(connection, request);
        return true;
    }
    if (!roomFor(connection, record.channel))
        return true;
    waiting.document = std::move(request);
    open[record.channel] = std::move(waiting);
    proceed(connection, record.channel);
    return true;
}

bool ApConfigService::settingsRecord(ApConnection& connection, const ApRecord& record) {
    auto found = open.find(record.channel);
    // The first record of an upload finds no entry, or one of a document request, which it
    // replaces. Replacing leaves the number of entries as it was, so room is needed just when the
    // channel had none.
    const bool fresh = found == open.end() || !found->second.sync;
    if (fresh) {
        if (found == open.end() && !roomFor(connection, record.channel))
            return true;
        Request upload;
        upload.sync = true;
        found = open.insert_or_assign(record.channel, std::move(upload)).first;
    }
    Request& request = found->second;
    const ApSettingsUpload::Step step = request.upload.take(record.payload);
    // The log gets a snapshot of the upload after every record, the malformed one included: the
    // first adds the entry and later ones overwrite it under the same serial.
    const ApConfigLog::Upload entry{connection.id(), record.channel, request.upload};
    if (fresh)
        request.uploadSerial = script->log().addUpload(entry);
    else
        script->log().updateUpload(request.uploadSerial, entry);

    switch (step) {
    case ApSettingsUpload::Step::Malformed:
        LOG_WARNING("testap %llu: settings upload on channel %u ends: %s", idOf(connection),
                    static_cast<unsigned>(record.channel), request.upload.faults().back().c_str());
        connection.sendAlert(record.channel, kInvalidRecord, "Invalid QRTP record.");
        open.erase(found);
        return true;
    case ApSettingsUpload::Step::Header: {
        const ApConfigScript::Sync sync = script->sync();
        LOG_INFO("testap %llu: settings upload of %u bytes from \"%s\" on channel %u", idOf(connection),
                 request.upload.announced(), request.upload.userAgent().c_str(),
                 static_cast<unsigned>(record.channel));
        // The entry stays in the map, so later records are still taken in and logged, while
        // proceed() holds back any login or reply.
        if (sync.silent) {
            LOG_INFO("testap %llu: leaving the upload unacknowledged", idOf(connection));
            request.silent = true;
            return true;
        }
        // The acknowledgement has to go out before proceed() sends a login step, as the client is
        // told by its status that a login follows.
        connection.sendRecord(record.channel, record::kSyncAck, {sync.status});
        takeLogins(request, record::kSyncRequest);
        // Status 1 announces a login, so one must follow even when neither the script nor the
        // connection supplies any steps.
        if (request.logins.empty() && sync.status == 1)
            request.logins.push_back(defaultLogin());
        proceed(connection, record.channel);
        return true;
    }
    case ApSettingsUpload::Step::Chunk:
        return true;
    case ApSettingsUpload::Step::End:
        // If a login is still unanswered, this sends nothing, and the accepted answer triggers the
        // reply later. If the login passed first, the reply goes out here.
        proceed(connection, record.channel);
        return true;
    }
    return true;
}

bool ApConfigService::loginAnswer(ApConnection& connection, const ApRecord& record) {
    const auto found = open.find(record.channel);
    // Without a step outstanding on this channel the answer is not ours and is left to other
    // services. The same goes for an answer of another type than the step expects; the request
    // then keeps waiting.
    if (found == open.end() || !found->second.awaitingAnswer)
        return false;
    Request& request = found->second;
    const ApLoginStep& step = request.logins[request.loginsPassed];
    if (record.type != step.answerType())
        return false;
    request.awaitingAnswer = false;
    ApConfigLog::LoginAnswer answer;
    answer.connection = connection.id();
    answer.channel = record.channel;
    answer.type = record.type;
    // An empty payload means the client cancelled. It is never offered to the step for checking,
    // and it ends the request without an alert, unlike a refused answer.
    answer.cancelled = record.payload.empty();
    answer.strings = payloadStrings(record.payload);
    answer.accepted = !answer.cancelled && step.accepts(answer.strings);
    // Copied out because the answer is moved into the log before the outcome is acted on.
    const bool cancelled = answer.cancelled;
    const bool accepted = answer.accepted;
    script->log().addLoginAnswer(std::move(answer));
    if (accepted) {
        LOG_INFO("testap %llu: login step %zu on channel %u passed", idOf(connection),
                 request.loginsPassed + 1, static_cast<unsigned>(record.channel));
        ++request.loginsPassed;
        // The request may be gone after this call, since proceed() erases it when it serves the
        // reply; it must not be used afterwards.
        proceed(connection, record.channel);
        return true;
    }
    LOG_INFO("testap %llu: login on channel %u %s", idOf(connection), static_cast<unsigned>(record.channel),
             cancelled ? "cancelled by the client" : "refused");
    open.erase(found);
    if (!cancelled)
        connection.sendAlert(record.channel, kLoginFailed, "Authentication failed");
    return true;
}

void ApConfigService::takeLogins(Request& request, uint8_t requestType) const {
    request.logins = script->takeLogins(requestType);
    // Several requests can arrive before the connection's login has passed, and each of them is
    // then given its steps.
    if (request.logins.empty() && !loggedIn) {
        request.logins = script->connectionLogin();
        request.connectionLogin = !request.logins.empty();
    }
}

// The channel must have an entry, or at() throws. With two login steps the count goes 0, 1, 2: the
// first two values each send a step, and at 2 the request moves on.
void ApConfigService::proceed(ApConnection& connection, uint16_t channel) {
    Request& request = open.at(channel);
    if (request.silent)
        return;
    if (request.loginsPassed < request.logins.size()) {
        if (!request.awaitingAnswer) {
            const ApLoginStep& step = request.logins[request.loginsPassed];
            // When the send reports failure, the step is not marked as outstanding, so a later
            // call for this channel tries it again.
            request.awaitingAnswer = connection.sendRecord(channel, step.recordType(), step.payload());
        }
        return;
    }
    if (request.connectionLogin)
        loggedIn = true;
    if (request.sync && !request.upload.ended())
        return;
    // Moved out and erased before serving, so the channel is free again by the time the reply is
    // sent. The reference to the entry is dead from the erase on.
    const Request done = std::move(request);
    open.erase(channel);
    if (done.sync)
        serveSettings(connection, channel, done);
    else
        serveDocument(connection, done.document);
}

void ApConfigService::serveDocument(ApConnection& connection, const ApDocumentRequest& request) {
    const bool configuration = request.type == record::kConfigRequest;
    // Configurations and files are looked up separately and use different part types, but a
    // missing one of either kind gets the same alert.
    const ApDocumentFolder::Lookup found =
        configuration ? folder->configuration(request.name) : folder->file(request.name);
    switch (found.status) {
    case Status::Found:
        sendDocument(connection, request.channel, configuration ? record::kConfigPart : record::kFilePart,
                     found.bytes);
        return;
    case Status::Missing:
        LOG_INFO("testap %llu: no %s \"%s\"", idOf(connection), configuration ? "configuration" : "file",
                 request.name.c_str());
        connection.sendAlert(request.channel, kNoSuchConfiguration, "No such configuration");
        return;
    case Status::Unreadable:
        connection.sendAlert(request.channel, kServerFailure, "General server failure");
        return;
    }
}

void ApConfigService::serveSettings(ApConnection& connection, uint16_t channel, const Request& request) {
    // Read again here rather than kept from the header, so a reply scripted while the upload was
    // running still counts. A scripted empty document is a reply too; just nullopt falls through
    // to the folder.
    std::optional<std::vector<uint8_t>> document = script->sync().reply;
    if (!document) {
        ApDocumentFolder::Lookup found = folder->settingsReply();
        // An unreadable settings file is reported as a failure, not treated like a missing one,
        // which would quietly send the upload back instead.
        if (found.status == Status::Unreadable) {
            connection.sendAlert(channel, kServerFailure, "General server failure");
            return;
        }
        document = found.status == Status::Found ? std::move(found.bytes)
                                                 : settingsAnswer(request.upload.data(), wallClockMs());
    }
    sendDocument(connection, channel, record::kSyncPart, *document);
}

void ApConfigService::sendDocument(ApConnection& connection, uint16_t channel, uint8_t partType,
                                   const std::vector<uint8_t>& document) {
    // The reply's shape is read once per document, so a change of piece size during sending
    // affects the next document, not this one.
    const std::vector<ApRecord> records = script->reply().records(channel, partType, document);
    LOG_INFO("testap %llu: answering on channel %u with %zu bytes in %zu record(s)", idOf(connection),
             static_cast<unsigned>(channel), document.size(), records.size());
    for (const ApRecord& reply : records)
        connection.sendRecord(reply.channel, reply.type, reply.payload);
}

bool ApConfigService::roomFor(ApConnection& connection, uint16_t channel) {
    // With 63 waiting, one more is admitted; with 64 it is refused. A document request has already
    // dropped its channel's old entry by now, so reusing a channel fits even at the limit.
    if (open.size() < kMaxOpenRequests)
        return true;
    LOG_WARNING("testap %llu: %zu requests wait already; refusing the one on channel %u", idOf(connection),
                open.size(), static_cast<unsigned>(channel));
    connection.sendAlert(channel, kServerFailure, "General server failure");
    return false;
}

} // namespace testap
