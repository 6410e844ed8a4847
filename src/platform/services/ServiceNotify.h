#pragma once

#include <string>

namespace platform {

// Tells the service manager about the service (the sd_notify datagram protocol): one datagram with
// the text to the unix socket named by $NOTIFY_SOCKET ("@" at the start names an abstract socket).
// True when it was sent, or when no service manager listens (the variable is unset).
bool notifyServiceManager(const std::string& text);

// Tells our own service manager that a NotifyReady service serves: its pid in the file that
// $AMBREL_SERVICE_READY names, readable by everyone who asks for the service's state. True when it
// was written, or when our service manager did not start this process.
bool tellServiceReady();

} // namespace platform
