#pragma once

#include "session/loader/LinkHandOffSettings.h"

#include <cstdint>

// Asks the running instance to load the configuration over the loader protocol and waits for the
// outcome: 0, the server's Ezo code, or one of this side's (5040001 for a request too long, 5040008
// to 5040013 when the running instance cannot be reached, refuses, or answers out of form). A
// redirect address of the reply is opened only when it is http:// or https://.
int sendLinkToRunningInstance(const char* host, uint16_t port, const char* conf,
                              const LinkHandOffSettings& settings);
