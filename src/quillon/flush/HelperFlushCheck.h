#pragma once

#include <cstdint>
#include <string>

// The service check: for 30 s after it was asked for, the resolver service is started every
// 100 ms until it runs. One for the whole service; it runs on after the request that asked for it
// has been answered.

constexpr int64_t HELPER_FLUSH_CHECK_MS = 30000;

// Starts the check for that service, or, while one runs, moves its end to 30 s from now.
void helper_flush_check(const std::string& service);
// One tick of the check.
void helper_flush_start_service(int fd, short what, void* argument);
// Ends a running check.
void helper_flush_check_fini();
