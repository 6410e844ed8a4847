/*
 * Holds its own copy of the error and a reference to the tunnel, so both last until the dispatcher
 * runs the handler.
 */
#include "qrtp/tunnel/AlertMessage.h"

#include "base/threads/Thread.h"
#include "qrtp/tunnel/AlertListener.h"
#include "qrtp/tunnel/QRTPTunnel.h"

AlertMessage::AlertMessage(const Ezo& error, QRTPTunnel* tunnel) : error(error), tunnel(tunnel) {}

AlertMessage::~AlertMessage() = default;

void AlertMessage::handle(Reference<MultiReferencedObject>* message) {
    AlertMessage* self = static_cast<AlertMessage*>(message->get());
    // The dispatcher loop catches nothing, so whatever the listener throws must end here.
    try {
        if (AlertListener* listener = self->tunnel->getAlertListener())
            listener->onAlert(self->error);
    } catch (...) {
        logEscapedException("Alert message");
    }
}

bool AlertMessage::isSame(AlertMessage* queued, AlertMessage* posted) {
    // Other details of the errors are not compared: the queued one is shown.
    return queued->error.getCode() == posted->error.getCode();
}
