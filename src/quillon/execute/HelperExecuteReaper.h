#pragma once

#include <cstdint>
#include <vector>

// Commands that outlive their request (time-out, service stop) stay our children: they are
// collected here once they end, so none is left behind as a zombie.

// Collects the child when it has ended, without waiting: true with its exit code (128 + the
// signal number when a signal ended it).
bool helper_execute_collect(int processId, uint32_t* exitCode);

// Hands over a child that still runs; a timer of the loop collects it once it ends.
void helper_execute_reap_later(int processId);
// Collects what has ended and forgets the rest (module end).
void helper_execute_reaper_fini();

// The children waiting to be collected.
std::vector<int> helper_execute_outliving();

constexpr int HELPER_EXECUTE_REAP_PERIOD_MS = 1000;
