#pragma once

#include <cstdint>

struct event;

// The watch on the client process of one added address. The process is held by a pidfd taken
// when the address is acquired, so a later process that reuses the id is never mistaken for it;
// the pidfd's read event of the loop fires as soon as the process ends.
struct ProcessWatch {
    uint32_t processId = 0;
    uint32_t nteContext = 0;
    uint32_t address = 0; // network order
    int process = -1;     // pidfd
    struct event* timer = nullptr;
};

// Seconds between the "still running" checks of a watch.
constexpr int HELPER_ADDRESS_WATCH_PERIOD_S = 5;

// Starts watching the process through its pidfd, which the watch takes over whatever the result;
// 1 when the watch runs, 0 when none was made.
int helper_address_watch(uint32_t processId, int process, uint32_t address, uint32_t nteContext);
// The watch's event: the process ended (read), or the period passed (time-out).
void helper_address_watch_cb(int fd, short what, void* arg);
// Removes the watch of that address and context; 1 when one was found, else 0. (Several addresses
// of one interface share a context here, so the address completes it.)
int helper_address_unwatch(uint32_t nteContext, uint32_t address);
// Cancels, unlinks and frees the watch.
void helper_address_unwatch_entry(ProcessWatch* watch);

// The watch of the address, null when there is none.
ProcessWatch* helper_address_watch_of(uint32_t address);
// The oldest watch, null when there is none.
ProcessWatch* helper_address_watch_first();
unsigned helper_address_watch_count();
