/*
 * Serves one client over TLS on a thread of its own: the handshake, an upgrade or logout request,
 * then a loop that cuts the input into records and offers them to hooks, services and the built-in
 * ping answer. Senders on any thread append to a queue under the mutex and wake the connection's
 * thread when needed; that thread takes the whole queue in flush and writes it. Whatever stops the
 * connection goes through end, which keeps the first reason and wakes the waiters, and release
 * then frees the TLS connection and the socket.
 */
#include "testap/ApConnection.h"

#include "base/log/Logger.h"
#include "base/text/StringUtilities.h"
#include "base/text/SystemErrorText.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketOptions.h"
#include "platform/tls/TlsServerConnection.h"
#include "testap/ApScript.h"
#include "testap/ReceivedLog.h"
#include "testap/record/RecordFramer.h"
#include "testap/upgrade/UpgradeRequestParser.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace testap {

namespace {

// A client may show a certificate chooser during the handshake; never give up before a user
// could have answered it.
constexpr int kHandshakeTimeoutMs = 10 * 60 * 1000;
// Also the upper bound of writeChunk: 16384 bytes is the most plaintext one TLS record may carry.
constexpr int kReadChunk = 16384;
// Reads of input already there before the services are served (and output written).
constexpr int kReadsBeforeServing = 16;
constexpr size_t kLoggedPayloadBytes = 64;
// The largest written-out buffer kept for the next output: a busy connection allocates none.
constexpr size_t kKeptOutput = 4u << 20;

// Set by run on the connection's own thread. Another connection's thread holds its own pointer
// here and a test's thread holds null, so both count as foreign in onItsThread.
thread_local const ApConnection* servingConnection = nullptr;

// Login answers and single-sign-on fields carry secrets: their bytes are never logged.
bool mayLogPayload(uint8_t type) {
    return type != record::kAuthChallenge && type != record::kSsoResponse;
}

} // namespace

// If making the TLS connection throws, the destructor does not run, so release never closes the
// socket and it stays with the caller.
ApConnection::ApConnection(uint64_t id, int socket, platform::TlsServerContext& context, ApScript& script,
                           ReceivedLog& log, bool keepReceived, const std::vector<ApServiceFactory>& services)
    : number(id), socket(socket), script(script), log(log), keepReceived(keepReceived),
      tls(std::make_unique<platform::TlsServerConnection>(context, socket)), writeChunk(kReadChunk) {
    // The order of the factories is the order in which handleRecord offers a record, so an earlier
    // service wins over a later one.
    for (const ApServiceFactory& make : services)
        serviceList.push_back(make());
}

void ApConnection::setRecordBytes(int bytes) {
    // Only 1 to 16383 narrow the chunk: 1000 gives writes of up to 1000 bytes, while 0, -5 and
    // 20000 all give 16384.
    writeChunk = bytes > 0 && bytes < kReadChunk ? bytes : kReadChunk;
}

ApConnection::~ApConnection() {
    // Covers a connection whose run was never called. After run this is the second release, so a
    // service's stop must bear being called twice.
    release();
}

bool ApConnection::onItsThread() const {
    return servingConnection == this;
}

void ApConnection::run() {
    setName("testap-conn");
    // Set before anything is served, so that sends from hooks and services on this thread skip the
    // wake-up.
    servingConnection = this;
    try {
        serve();
    } catch (...) {
        logEscapedException("Thread");
        // Must come before release, whose "finished" would otherwise become the reason.
        end("stopped by an exception");
    }
    release();
}

void ApConnection::release() {
    // Once ended, abort() no longer touches the socket, so it may go.
    end("finished");
    for (const std::unique_ptr<ApService>& service : serviceList)
        service->stop();
    // The TLS connection works on this socket, so it goes before the descriptor is closed and its
    // number can be used again.
    tls.reset();
    int closing = platform::kInvalidSocket;
    {
        // Emptying the member under the lock means that a second release gets the invalid value,
        // and that nobody who reads socket under the mutex finds a closed descriptor.
        std::lock_guard lock(mutex);
        closing = std::exchange(socket, platform::kInvalidSocket);
    }
    platform::closeSocket(closing);
}

// Whenever this returns, the reason has been recorded, either here or in the function that
// reported the failure.
void ApConnection::serve() {
    if (!tls->handshake(kHandshakeTimeoutMs)) {
        LOG_WARNING("testap %llu: TLS handshake failed: %s", static_cast<unsigned long long>(number),
                    tls->failureText().c_str());
        // abort shuts the socket down, which makes the handshake fail too; the flag tells a wanted
        // abort from a real TLS failure.
        end(aborted ? "aborted" : "TLS handshake failed: " + tls->failureText());
        return;
    }
    {
        // Copied out because tests ask for these from their own threads, while tls belongs to this
        // one.
        std::lock_guard lock(mutex);
        subject = tls->peerCertificateSubject();
        subjectVerified = tls->peerCertificateVerified();
    }
    LOG_INFO("testap %llu: TLS established, client certificate \"%s\"",
             static_cast<unsigned long long>(number), peerSubject().c_str());
    std::vector<uint8_t> rest;
    if (!readRequest(rest))
        return;
    RecordFramer framer;
    // Bytes that arrived in the same read as the upgrade request are already records; without them
    // the framer would start in the middle of the stream.
    framer.append(rest.data(), rest.size());
    std::vector<uint8_t> buffer(kReadChunk);
    for (;;) {
        ApRecord record;
        RecordFramer::Status status = RecordFramer::Status::NeedMore;
        // The hold is tested before the next record is taken. With three records buffered and a
        // hook that holds the input on the first, the other two stay in the framer until
        // resumeInput.
        while (holds.load() == 0 && (status = framer.next(record)) == RecordFramer::Status::Record)
            handleRecord(record);
        if (status == RecordFramer::Status::Malformed) {
            LOG_WARNING("testap %llu: malformed record (%s); closing the connection",
                        static_cast<unsigned long long>(number), framer.error().c_str());
            // Answers to the records before the malformed one still go out ahead of the
            // close_notify. If this flush fails, its own reason stands.
            flush();
            tls->shutdown();
            end("malformed record: " + framer.error());
            return;
        }
        if (holds.load() > 0) {
            if (!waitWhileHeld())
                return;
            // Back to the framer without reading: the records kept there come first, and the
            // client may have nothing more to send until they are answered.
            continue;
        }
        const int got = readSome(buffer.data(), static_cast<int>(buffer.size()));
        if (got <= 0) {
            // Zero is the peer's close; a negative result comes with its reason already recorded.
            if (got == 0) {
                tls->shutdown();
                end(framer.buffered() == 0 ? "client closed" : "client closed inside a record");
            }
            return;
        }
        framer.append(buffer.data(), static_cast<size_t>(got));
    }
}

// True only when the answer that switches protocols has been written; rest then holds what
// followed the request. On false the connection has already ended.
bool ApConnection::readRequest(std::vector<uint8_t>& rest) {
    UpgradeRequestParser parser;
    std::vector<uint8_t> buffer(kReadChunk);
    while (parser.status() == UpgradeRequestParser::Status::NeedMore) {
        // The services get their turns during this wait too, but flush keeps their output queued
        // as long as upgraded is false.
        const int got = readSome(buffer.data(), static_cast<int>(buffer.size()));
        if (got <= 0) {
            if (got == 0)
                end("client closed before its upgrade request");
            return false;
        }
        parser.append(buffer.data(), static_cast<size_t>(got));
    }
    if (parser.status() == UpgradeRequestParser::Status::Refused) {
        LOG_WARNING("testap %llu: upgrade request refused: %s", static_cast<unsigned long long>(number),
                    parser.error().c_str());
        const std::string answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        // Written directly, since flush would hold a queued answer back before the upgrade.
        writeAll(std::vector<uint8_t>(answer.begin(), answer.end()));
        tls->shutdown();
        end("upgrade request refused: " + parser.error());
        return false;
    }
    const UpgradeRequest& request = parser.request();
    if (request.isLogout()) {
        answerLogout(request);
        return false;
    }
    LOG_INFO("testap %llu: upgrade request for %s from \"%s\"", static_cast<unsigned long long>(number),
             request.value("Host").c_str(), request.value("User-Agent").c_str());
    {
        // request() copies this from other threads.
        std::lock_guard lock(mutex);
        upgrade = request;
    }
    // Unlike records and logouts, the upgrade request is logged whatever keepReceived says.
    log.addRequest(request);
    const UpgradeAnswer answer = script.answerFor(request);
    LOG_INFO("testap %llu: answering \"%s\"", static_cast<unsigned long long>(number),
             answer.statusLine.c_str());
    if (!writeAll(answer.bytes())) {
        end("writing the upgrade answer failed");
        return false;
    }
    if (!answer.switchesProtocols()) {
        tls->shutdown();
        end("upgrade answered with \"" + answer.statusLine + "\"");
        return false;
    }
    // Set only after the answer is written: from here on the next flush lets out what was queued
    // early.
    upgraded = true;
    rest = parser.remainder();
    return true;
}

void ApConnection::answerLogout(const UpgradeRequest& request) {
    // Cookies are the web session's secrets: only their names are logged.
    std::string names;
    for (const auto& cookie : request.cookies())
        names += (names.empty() ? "" : ", ") + cookie.first;
    LOG_INFO("testap %llu: \"%s\" from \"%s\", cookies: %s", static_cast<unsigned long long>(number),
             request.requestLine().c_str(), request.value("User-Agent").c_str(),
             names.empty() ? "none" : names.c_str());
    if (keepReceived)
        log.addLogout(request);
    const UpgradeAnswer answer = script.logoutAnswer();
    LOG_INFO("testap %llu: answering \"%s\"", static_cast<unsigned long long>(number),
             answer.statusLine.c_str());
    if (!writeAll(answer.bytes())) {
        end("writing the logout answer failed");
        return;
    }
    tls->shutdown();
    end("logout answered with \"" + answer.statusLine + "\"");
}

// The order decides who answers. A script hook for the type shuts out the services, the first
// service that takes the record shuts out the others, and the built-in ACK comes last. The channel
// table and authScript see the record before any of them.
void ApConnection::handleRecord(const ApRecord& record) {
    LOG_INFO("testap %llu: received type %u on channel %u, %zu bytes",
             static_cast<unsigned long long>(number), static_cast<unsigned>(record.type),
             static_cast<unsigned>(record.channel), record.payload.size());
    if (mayLogPayload(record.type) && !record.payload.empty()) {
        // At most 64 bytes are shown, so the cast to uint16_t below loses nothing; a payload of
        // 100 bytes shows 64 and then " ...".
        const size_t shown = std::min(record.payload.size(), kLoggedPayloadBytes);
        LOG_DEBUG("testap %llu: payload %s%s", static_cast<unsigned long long>(number),
                  bytesToHexString(record.payload.data(), static_cast<uint16_t>(shown)).c_str(),
                  shown < record.payload.size() ? " ..." : "");
    }
    if (!channelTable.received(record)) {
        // An ignored record reaches neither the received log nor authScript, the hooks or the
        // services.
        LOG_INFO("testap %llu: ignored, channel %u was closed by the Access Point",
                 static_cast<unsigned long long>(number), static_cast<unsigned>(record.channel));
        return;
    }
    if (keepReceived)
        log.addRecord(number, record);
    authScript.received(record);
    if (const ApScript::RecordHook hook = script.hook(record.type)) {
        // Runs on the connection's thread: what the hook sends is only queued and goes out with a
        // later flush.
        hook(*this, record.channel, record.payload);
        return;
    }
    for (const std::unique_ptr<ApService>& service : serviceList)
        if (service->handle(*this, record))
            return;
    // Only a PING on channel 0 is answered here; on another channel it stays unanswered unless a
    // hook or service takes it. The ACK's payload names the type it acknowledges.
    if (record.type == record::kPing && record.channel == 0)
        sendRecord(0, record::kAck, {record::kPing});
}

// Each turn serves the services, writes the queue, waits and then reads. The queue must be written
// before the wait, because sends made on this thread signal no wake-up.
int ApConnection::readSome(uint8_t* buffer, int capacity) {
    for (;;) {
        // Input already read ahead is taken before the services' turn, up to a bound: a busy
        // client's records then reach their target in larger writes, fewer system calls.
        if (!tls->pending() || ++readsBeforeServing > kReadsBeforeServing) {
            // The count restarts with each turn of the services: while input stays pending,
            // sixteen reads skip the turn and the seventeenth takes it first.
            readsBeforeServing = 0;
            serveServices();
            if (!flush())
                return -1;
        }
        // Pending input has already left the socket, so polling could sleep although there is data
        // to handle.
        if (!tls->pending()) {
            bool readable = false;
            if (!waitForEvents(true, readable))
                return -1;
            // Only the wake-up, a service or a time-out ended the wait: go round to serve it and
            // write its output.
            if (!readable)
                continue;
        }
        const int got = tls->read(buffer, capacity);
        if (got == -2)
            continue; // a TLS record without application data
        // Tested before the result is judged: after abort's shutdown the read can look like the
        // peer's close or like a failure, and the reason should still be "aborted".
        if (aborted) {
            end("aborted");
            return -1;
        }
        if (got < 0)
            end("reading failed");
        return got;
    }
}

bool ApConnection::waitWhileHeld() {
    for (;;) {
        serveServices();
        if (!flush())
            return false;
        // Tested after the services' turn, because a service may resume the input on this very
        // thread, where resumeInput signals nothing and a wait could sleep on.
        if (holds.load() == 0)
            return true;
        // The client's socket is left out of the wait: input that nobody reads would end each wait
        // at once.
        bool unused = false;
        if (!waitForEvents(false, unused)) // resumeInput and abort signal the wake-up
            return false;
    }
}

// Rebuilds the poll list on each call: the client's socket first when asked for, then one entry
// for each service with a descriptor, in the order of watched. It only notes which services are
// ready; the next serveServices acts on it.
bool ApConnection::waitForEvents(bool withSocket, bool& socketReady) {
    waitEntries.clear();
    std::vector<ApService*> watched;
    if (withSocket)
        waitEntries.push_back({socket, platform::PollRead, 0});
    // -1 means that nothing is due. Otherwise the shortest time wins: services due in 500, -1 and
    // 200 ms give 200.
    int timeoutMs = -1;
    for (const std::unique_ptr<ApService>& service : serviceList) {
        const int descriptor = service->eventDescriptor();
        // Such a service is not asked for its due time either, so it cannot shorten the wait.
        if (descriptor < 0)
            continue;
        waitEntries.push_back({descriptor, platform::PollRead, 0});
        watched.push_back(service.get());
        const int due = service->millisecondsUntilDue();
        if (due >= 0 && (timeoutMs < 0 || due < timeoutMs))
            timeoutMs = due;
    }
    uint32_t error = 0;
    const platform::WaitResult waited = platform::waitSockets(waitEntries, timeoutMs, &wake, error);
    if (waited == platform::WaitResult::Failed) {
        end("waiting for input failed: " + systemErrorText(error));
        return false;
    }
    // Cleared before the caller goes on to flush. Output queued after this point signals again and
    // ends the next wait, so none is left lying.
    if (waited == platform::WaitResult::Woken)
        wake.clear();
    // Skips the socket's entry: with it, watched[0] belongs to waitEntries[1], without it to
    // waitEntries[0].
    const size_t first = withSocket ? 1 : 0;
    for (size_t i = 0; i < watched.size(); ++i)
        if (waitEntries[first + i].ready != 0)
            readyServices.push_back(watched[i]);
    socketReady = withSocket && waitEntries[0].ready != 0;
    return true;
}

void ApConnection::serveServices() {
    // A service whose descriptor was not ready gets its turn too, with false.
    for (const std::unique_ptr<ApService>& service : serviceList)
        service->serveEvents(std::find(readyServices.begin(), readyServices.end(), service.get()) !=
                             readyServices.end());
    // What one wait found counts for one turn only.
    readyServices.clear();
}

void ApConnection::holdInput() {
    // Holds are counted: after two calls the input stays held until the second resumeInput. The
    // record being handled is still finished.
    ++holds;
}

void ApConnection::resumeInput() {
    // Lowered before the signal, or the woken thread could still see the hold and go back to
    // sleep.
    --holds;
    if (!onItsThread())
        wake.signal();
}

bool ApConnection::flush() {
    // Tested even with an empty queue, so an abort is noticed on each turn.
    if (aborted) {
        end("aborted");
        return false;
    }
    // Output queued early waits for the upgrade answer, which must come first.
    if (!upgraded)
        return true;
    std::vector<Output> outputs;
    {
        // Swapping the whole queue out keeps the lock short: other threads can go on queueing
        // during the TLS writes. The bytes stop counting in queuedBytes when they are taken, not
        // when they are written.
        std::lock_guard lock(mutex);
        outputs.swap(pending);
        queuedBytes = 0;
        // Signalled under the lock on purpose: forgetDrainWaker needs the same mutex, so the
        // waker's owner cannot get past it and destroy the waker between the exchange and the
        // signal.
        if (drainWaker != nullptr)
            std::exchange(drainWaker, nullptr)->signal();
    }
    if (outputs.empty())
        return true; // most turns: no system calls for an empty batch
    // Corked while the batch goes out: the records leave in full segments rather than a segment
    // per record, which is most of what the system spends per byte on a busy connection. Uncorked
    // before a failure ends the connection and closes the socket.
    platform::setCorked(socket, true);
    const char* failure = writeOutputs(outputs);
    platform::setCorked(socket, false);
    if (failure != nullptr) {
        end(failure);
        return false;
    }
    return true;
}

const char* ApConnection::writeOutputs(std::vector<Output>& outputs) {
    for (Output& output : outputs) {
        switch (output.action) {
        case Action::Bytes:
            if (!writeAll(output.bytes))
                return "writing failed";
            recycle(output.bytes);
            break;
        case Action::KeyUpdate:
            if (!tls->sendKeyUpdate())
                return "key update failed";
            break;
        case Action::Close:
            // Entries queued behind the Close in this batch are dropped with it.
            tls->shutdown();
            return "closed by the test";
        }
    }
    return nullptr;
}

// Writes at most writeChunk bytes at a time and goes on after a partial write. With a chunk of
// 16384, 40000 bytes go as 16384, 16384 and 7232 if each write takes its whole chunk.
bool ApConnection::writeAll(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const int chunk = static_cast<int>(std::min<size_t>(bytes.size() - done, writeChunk));
        const int written = tls->write(bytes.data() + done, chunk);
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

void ApConnection::queue(Output output) {
    bool first = false;
    {
        std::lock_guard lock(mutex);
        // After the end no flush takes the queue any more, so the output is dropped.
        if (ended)
            return;
        // Counted first, since output may be moved from below.
        queuedBytes += output.bytes.size();
        first = pending.empty();
        // Bytes are merged only with the entry right before them. Bytes, Bytes, KeyUpdate, Bytes
        // become three entries, so nothing overtakes the key update.
        if (output.action == Action::Bytes && !first && pending.back().action == Action::Bytes)
            pending.back().bytes.insert(pending.back().bytes.end(), output.bytes.begin(), output.bytes.end());
        else
            pending.push_back(std::move(output));
    }
    // The connection's thread takes the whole queue once woken: only the first entry wakes it.
    if (first && !onItsThread())
        wake.signal();
}

void ApConnection::recycle(std::vector<uint8_t>& bytes) {
    // A buffer above 4 MiB is freed with its batch, so one burst does not keep its memory for the
    // rest of the connection.
    if (bytes.capacity() > kKeptOutput)
        return;
    // Must be empty before it becomes spare: queueRecord appends to it, and old bytes would be
    // sent again.
    bytes.clear();
    std::lock_guard lock(mutex);
    if (spare.capacity() < bytes.capacity())
        spare.swap(bytes);
}

bool ApConnection::queuedBelow(size_t limit, platform::EventWaker* wakeWhenBelow) {
    // Test and registration happen under one lock, so the queue cannot be taken between them and
    // the signal lost. With a limit of 1000, 999 queued bytes give true, while 1000 register the
    // waker.
    std::lock_guard lock(mutex);
    if (ended || queuedBytes < limit)
        return true;
    drainWaker = wakeWhenBelow;
    return false;
}

void ApConnection::forgetDrainWaker(const platform::EventWaker* waker) {
    std::lock_guard lock(mutex);
    // A waker registered by someone else in the meantime is left in place.
    if (drainWaker == waker)
        drainWaker = nullptr;
}

bool ApConnection::sendRecord(uint16_t channel, uint8_t type, const std::vector<uint8_t>& payload) {
    return queueRecord(channel, type, payload.data(), payload.size());
}

bool ApConnection::queueRecord(uint16_t channel, uint8_t type, const uint8_t* payload, size_t length) {
    // Only DATA may be longer, because framing splits it over several records.
    if (length > RecordFramer::maxPayload(channel) && type != record::kData) {
        LOG_WARNING("testap %llu: record of type %u with %zu bytes does not fit one record; not sent",
                    static_cast<unsigned long long>(number), static_cast<unsigned>(type), length);
        return false;
    }
    LOG_INFO("testap %llu: sending type %u on channel %u, %zu bytes", static_cast<unsigned long long>(number),
             static_cast<unsigned>(type), static_cast<unsigned>(channel), length);
    // Noted before the record is queued: when a test's thread sends, the connection's thread could
    // otherwise write it and read the client's answer before the table knows of it.
    channelTable.sent(channel, type);
    bool first = false;
    {
        std::lock_guard lock(mutex);
        // Still true, although nothing is queued: false is kept for a payload that does not fit.
        if (ended)
            return true;
        first = pending.empty();
        // A new entry takes over the spare buffer's capacity; otherwise the record is framed
        // straight onto the end of the last one, without a copy in between.
        if (first || pending.back().action != Action::Bytes)
            pending.push_back({Action::Bytes, std::move(spare)});
        std::vector<uint8_t>& bytes = pending.back().bytes;
        const size_t before = bytes.size();
        RecordFramer::frame(channel, type, payload, length, bytes);
        // Counts the framed size, which is why the difference is taken and not length.
        queuedBytes += bytes.size() - before;
    }
    // The connection's own thread writes its queue before it waits.
    if (first && !onItsThread())
        wake.signal();
    return true;
}

uint16_t ApConnection::openChannel(const ChannelOffer& offer) {
    const uint16_t channel = channelTable.allocate();
    // Only queued, so the id is returned before the client has seen the offer.
    sendRecord(channel, record::kOpenChannel, openChannelPayload(offer));
    return channel;
}

void ApConnection::pingChannel(uint16_t channel) {
    sendRecord(channel, record::kPing, {0});
}

void ApConnection::closeChannel(uint16_t channel, uint8_t reason) {
    sendRecord(channel, record::kClose, {reason});
}

void ApConnection::sendCookies(const NameValues& cookies) {
    sendRecord(0, record::kCookies, cookiesPayload(cookies));
}

void ApConnection::sendAlert(uint16_t channel, uint32_t code, const std::string& message,
                             const NameValues& details) {
    sendRecord(channel, record::kAlert, alertPayload(code, message, details));
}

void ApConnection::sendBytes(const std::vector<uint8_t>& bytes) {
    LOG_INFO("testap %llu: sending %zu raw bytes", static_cast<unsigned long long>(number), bytes.size());
    // These bytes bypass channelTable: a record among them that opens or closes a channel is not
    // noted there.
    queue({Action::Bytes, bytes});
}

void ApConnection::sendEmptyRecords(uint16_t channel) {
    std::vector<uint8_t> bytes;
    for (const ApRecord& record : ApScript::emptyRecords(channel))
        RecordFramer::frame(record.channel, record.type, nullptr, 0, bytes);
    LOG_INFO("testap %llu: sending empty records on channel %u", static_cast<unsigned long long>(number),
             static_cast<unsigned>(channel));
    // Queued in one piece, so no record from another thread gets between them.
    queue({Action::Bytes, std::move(bytes)});
}

void ApConnection::sendKeyUpdate() {
    queue({Action::KeyUpdate, {}});
}

void ApConnection::close() {
    // Takes its place in the queue, so before the upgrade it waits like other output; abort does
    // not.
    queue({Action::Close, {}});
}

void ApConnection::abort() {
    // Set before the wake-up and the shutdown, so the thread finds the flag whichever of them
    // stirs it.
    aborted = true;
    wake.signal();
    // Shutting the socket down (not closing it) also ends a handshake or a read in progress.
    std::lock_guard lock(mutex);
    if (!ended && socket != platform::kInvalidSocket)
        platform::shutdownSocket(socket, platform::SocketShutdown::Both);
}

std::optional<UpgradeRequest> ApConnection::request() const {
    std::lock_guard lock(mutex);
    return upgrade;
}

std::string ApConnection::peerSubject() const {
    std::lock_guard lock(mutex);
    return subject;
}

bool ApConnection::peerVerified() const {
    std::lock_guard lock(mutex);
    return subjectVerified;
}

bool ApConnection::waitEnded(int timeoutMs) const {
    std::unique_lock lock(mutex);
    // Returns at once when the end came before the call. True means that the reason is set;
    // release may still be stopping services and closing the socket.
    return endedChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return ended; });
}

std::string ApConnection::endReason() const {
    std::lock_guard lock(mutex);
    return reason;
}

// The first reason stays: later calls return without any effect, so callers up the stack may call
// it again freely.
void ApConnection::end(const std::string& why) {
    {
        std::lock_guard lock(mutex);
        if (ended)
            return;
        ended = true;
        reason = why;
        pending.clear();
        queuedBytes = 0;
        // No flush will empty the queue any more, so a producer waiting for room is woken here.
        if (drainWaker != nullptr)
            std::exchange(drainWaker, nullptr)->signal();
    }
    LOG_INFO("testap %llu: connection ended: %s", static_cast<unsigned long long>(number), why.c_str());
    endedChanged.notify_all();
}

} // namespace testap
