#pragma once

#include <cstdint>
#include <string>

// The commands of a configuration are code from the network: those of an Access Point the user has
// not trusted ask the user before they run (unless the command itself is trusted), startup and
// shutdown alike and whatever the document says; a trusted Access Point's keep its document's say.
// The flag to add to a command's flags for the Access Point of this host: the confirmation bit or 0.
uint32_t commandConfirmation(const std::string& accessPointHost);
