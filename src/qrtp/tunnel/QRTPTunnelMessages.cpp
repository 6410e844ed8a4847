/*
 * Wraps authentication records and errors in message objects and hands them to UserCommunication
 * together with the function that handles them; alerts also bring a sameness test, so that a
 * repeated one can be recognised.
 */
#include "base/objects/UserCommunication.h"
#include "qrtp/tunnel/AlertMessage.h"
#include "qrtp/tunnel/AuthMessage.h"
#include "qrtp/tunnel/QRTPTunnel.h"

void QRTPTunnel::postAuthMessage(uint8_t type, QRTPChannelEngine* engine, QRTPChannel* channel,
                                 const uint8_t* payload, int length) {
    usercomm::UserCommunication::post(
        Reference<AuthMessage>(new AuthMessage(type, this, engine, channel, payload, length)),
        AuthMessage::handle);
}

void QRTPTunnel::postAlert(const Ezo& error) {
    usercomm::UserCommunication::postUnique(Reference<AlertMessage>(new AlertMessage(error, this)),
                                            AlertMessage::handle, AlertMessage::isSame);
}
