#pragma once

#include <string>

// Tells the service manager about the service (the sd_notify datagram protocol): one datagram with
// the text to the unix socket named by $NOTIFY_SOCKET ("@" at the start names an abstract socket).
// True when it was sent, or when no service manager listens (the variable is unset).
bool helper_notify(const std::string& text);
