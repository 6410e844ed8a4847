#pragma once

#include <cstdint>

// Names a client connection for an answer that comes later (a handler that returned -2). It is
// looked up in the list of open connections when the answer is sent, so an answer for a
// connection that has closed meanwhile is dropped instead of reaching freed memory.
struct ClientHandle {
    uint64_t id = 0; // 0 names no connection
};
