#include "qrtp/tunnel/AuthMessage.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/text/StringUtilities.h"
#include "platform/files/SecureWipe.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/record/QRTPReader.h"
#include "qrtp/record/QRTPRecordStream.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/record/QRTPWriter.h"
#include "qrtp/tunnel/AuthListener.h"
#include "qrtp/tunnel/QRTPTunnel.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr const char* kEndpointCheckMechanism = "probex";

// Keeps the engine's send gate closed while the user is asked, and opens it again however the
// prompt ends.
class ClosedSendGate {
public:
    explicit ClosedSendGate(QRTPChannelEngine* engine) : engine(engine) { engine->closeSendGate(); }
    ~ClosedSendGate() { engine->openSendGate(); }
    ClosedSendGate(const ClosedSendGate&) = delete;
    ClosedSendGate& operator=(const ClosedSendGate&) = delete;

private:
    QRTPChannelEngine* engine;
};

// The listener's answer length, or 0 (cancelled) when it cannot be one.
int checkedAnswer(int answer, int capacity) {
    return answer < 0 || answer > capacity ? 0 : answer;
}

} // namespace

AuthMessage::AuthMessage(uint8_t type, QRTPTunnel* tunnel, QRTPChannelEngine* engine, QRTPChannel* channel,
                         const uint8_t* payload, int length)
    : type(type), tunnel(tunnel), engine(engine), channel(channel), buffer(INITIAL_CAPACITY) {
    // Answers hold passwords.
    buffer.setFlags(ByteBuffer::wipeOnFree);
    tunnel->addChannelEngineRef(engine);
    engine->addChannelRef(channel);
    if (length > 0 && !buffer.append(payload, length)) {
        engine->closeChannel(channel);
        tunnel->releaseChannelEngine(engine);
        throw Ezo(qrtp::kServerClosed, "func", "AuthMessage");
    }
}

AuthMessage::~AuthMessage() {
    engine->closeChannel(channel);
    tunnel->releaseChannelEngine(engine);
}

void AuthMessage::handle(Reference<MultiReferencedObject>* message) {
    AuthMessage* self = static_cast<AuthMessage*>(message->get());
    // Nothing may leave the handler: the dispatcher loop catches nothing.
    try {
        switch (self->type) {
        case QRTP_RECORD_AUTH_REQUEST:
            self->handleLogin();
            break;
        case QRTP_RECORD_AUTH_CHALLENGE:
            self->handleChallenge();
            break;
        case QRTP_RECORD_SSO_REQUEST:
            self->handleSSORequest();
            break;
        default:
            break;
        }
    } catch (...) {
        logEscapedException("Authentication message");
    }
}

void AuthMessage::handleLogin() {
    if (engine->isBad(false)) {
        // Its connection ended while the form waited for its turn: no answer can go, so no prompt
        // is shown that nothing would close.
        tunnel->authCancelled(Ezo(qrtp::kServerClosed));
        return;
    }
    int answer = 0;
    if (AuthListener* listener = tunnel->getAuthListener()) {
        ClosedSendGate closed(engine);
        try {
            answer = checkedAnswer(listener->onAuthRequest(buffer.data(), buffer.getLength(),
                                                           buffer.getCapacity(), engine->getName()),
                                   buffer.getCapacity());
        } catch (const Ezo& error) {
            // A form the listener cannot read is answered as cancelled.
            LOG_DEBUG("Login form not answered: error %u", static_cast<unsigned>(error.getCode()));
            answer = 0;
        }
    }
    answerChallenge(answer, false);
}

void AuthMessage::handleChallenge() {
    int answer = 0;
    std::string mechanism = engine->getName();
    if (AuthListener* listener = tunnel->getAuthListener()) {
        buffer.reserve(std::max(CHALLENGE_CAPACITY, buffer.getLength()));
        ClosedSendGate closed(engine);
        try {
            answer = checkedAnswer(
                listener->onAuthChallenge(buffer.data(), buffer.getLength(), buffer.getCapacity(), mechanism),
                buffer.getCapacity());
        } catch (const Ezo& error) {
            LOG_DEBUG("Challenge not answered: error %u", static_cast<unsigned>(error.getCode()));
            answer = 0;
        }
    }
    answerChallenge(answer, compareNoCase(mechanism, kEndpointCheckMechanism) == 0);
}

void AuthMessage::answerChallenge(int length, bool probex) {
    if (length > QRTPRecordStream::MAX_CHANNEL_PAYLOAD) {
        // One record is all the Access Point takes: refused as if the user had cancelled, and the
        // connection is kept.
        LOG_WARNING("Authentication answer of %d bytes is longer than one record: sent as cancelled", length);
        length = 0;
    }
    try {
        const int sent = engine->sendQRTPRecord(channel, buffer.data(), length, QRTP_RECORD_AUTH_CHALLENGE);
        if (length == 0)
            throw Ezo(probex ? qrtp::kEndpointCheckNotPassed : qrtp::kCancelled);
        if (sent < 1)
            throw Ezo(qrtp::kServerClosed);
    } catch (const Ezo& error) {
        tunnel->authCancelled(error);
    }
}

namespace {

// The number of (flags, name, value) triples after the title; throws on a malformed request.
size_t countSSOFields(const ByteBuffer& request) {
    QRTPReader reader(request.data(), request.getLength());
    reader.readString();
    size_t count = 0;
    while (!reader.atEnd()) {
        reader.readUInt8();
        reader.readString();
        reader.readString();
        ++count;
    }
    return count;
}

} // namespace

void AuthMessage::handleSSORequest() {
    ByteBuffer answer(SSO_ANSWER_CAPACITY);
    answer.setFlags(ByteBuffer::wipeOnFree);
    uint32_t answerLength = 0;
    std::vector<SSOField> fields;
    try {
        // Made in place in a list that never grows: a string moved or copied along would leave its
        // bytes behind where they cannot be wiped.
        fields.reserve(countSSOFields(buffer));
        QRTPReader reader(buffer.data(), buffer.getLength());
        const std::string title = reader.readString();
        while (!reader.atEnd()) {
            SSOField& field = fields.emplace_back();
            const uint8_t flags = reader.readUInt8();
            field.name = reader.readString();
            field.value = reader.readString();
            field.readOnly = (flags & 0x02) != 0;
        }
        AuthListener* listener = tunnel->getAuthListener();
        if (listener != nullptr && listener->onSSORequest(title.c_str(), fields, engine->getName())) {
            QRTPWriter writer(answer.data(), SSO_ANSWER_CAPACITY);
            for (const SSOField& field : fields) {
                writer.writeString(field.name, true);
                writer.writeString(field.value, true);
            }
            answerLength = writer.getLength();
        }
    } catch (const Ezo& error) {
        // A malformed request, a listener failure or an answer too long: declined.
        LOG_DEBUG("Single sign-on request not answered: error %u", static_cast<unsigned>(error.getCode()));
        answerLength = 0;
    }
    for (SSOField& field : fields) {
        platform::secureWipe(field.name);
        platform::secureWipe(field.value);
    }
    try {
        engine->sendQRTPRecord(channel, answer.data(), static_cast<int>(answerLength),
                               QRTP_RECORD_SSO_RESPONSE);
    } catch (const Ezo&) {
    }
}
