#pragma once

#include <cstdint>

// A build error that comes from this computer's set-up (install folder, driver installation or
// start, listener, start-up, service, memory, DNS proxy pre-conditions) rather than from the
// configuration: a load may then try the document's fallback configuration.
bool allowsFallback(uint32_t code);
