#pragma once

#include <cstdint>

// The UDP log receiver: notes the size of every datagram.
int helper_remote_init();
void helper_remote_fini();
// The port it is bound to, 0 when it is not.
uint16_t helper_remote_port();
