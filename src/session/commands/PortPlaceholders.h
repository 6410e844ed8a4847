#pragma once

#include "session/build/PortChange.h"
#include "session/config/CommandEntry.h"
#include "session/config/RdpSSOInfo.h"

#include <list>

// Puts the ports the build's static tunnels really use into "[portN]" placeholders of the commands;
// rdp, when the configuration has remote-desktop sign-on, follows a changed port.
void replacePortPlaceholders(std::list<CommandEntry>& commands, bool startup,
                             const std::list<PortChange>& changes, RdpSSOInfo* rdp);
