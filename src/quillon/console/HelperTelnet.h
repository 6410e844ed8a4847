#pragma once

#include <cstdint>

// The diagnostic console: a line protocol on the configured loopback address and port.
int helper_telnet_init();
void helper_telnet_fini();
// The port the console listens on, 0 when it does not.
uint16_t helper_telnet_port();
