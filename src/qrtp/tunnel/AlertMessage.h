#pragma once

#include "base/ezo/Ezo.h"
#include "base/objects/MultiReferencedObject.h"
#include "base/objects/Reference.h"

class QRTPTunnel;

// An error carried to the work dispatcher and shown through the tunnel's AlertListener.
class AlertMessage : public MultiReferencedObject {
public:
    AlertMessage(const Ezo& error, QRTPTunnel* tunnel);
    ~AlertMessage() override;

    // The dispatcher's handler; an alert of a tunnel without AlertListener is dropped.
    static void handle(Reference<MultiReferencedObject>* message);
    // Equal Ezo codes: the second alert is not queued.
    static bool isSame(AlertMessage* queued, AlertMessage* posted);

    const Ezo& getError() const { return error; }

private:
    Ezo error;
    Reference<QRTPTunnel> tunnel;
};
