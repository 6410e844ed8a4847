#pragma once

#include "base/objects/MultiReferencedObject.h"
#include "base/objects/Reference.h"
#include "base/text/ByteBuffer.h"

#include <cstdint>

class QRTPTunnel;
class QRTPChannelEngine;
struct QRTPChannel;

// An authentication record of the Access Point (login form 3, challenge 4, SSO request 10, or 45)
// carried to the work dispatcher, where the tunnel's AuthListener is asked and the answer goes
// back on the same channel. Holds one engine user and one channel reference while it waits.
class AuthMessage : public MultiReferencedObject {
public:
    static constexpr int INITIAL_CAPACITY = 512;
    static constexpr int CHALLENGE_CAPACITY = 16000;
    static constexpr int SSO_ANSWER_CAPACITY = 2048;

    // Throws Ezo 5030154 when the engine is no longer registered.
    AuthMessage(uint8_t type, QRTPTunnel* tunnel, QRTPChannelEngine* engine, QRTPChannel* channel,
                const uint8_t* payload, int length);
    ~AuthMessage() override;

    // The dispatcher's handler.
    static void handle(Reference<MultiReferencedObject>* message);

private:
    void handleLogin();
    void handleChallenge();
    void handleSSORequest();
    // Sends the first length bytes of the buffer as record 4; an error ends up at authCancelled.
    void answerChallenge(int length, bool probex);

    const uint8_t type;
    Reference<QRTPTunnel> tunnel;
    QRTPChannelEngine* const engine;
    QRTPChannel* const channel;
    ByteBuffer buffer;
};
