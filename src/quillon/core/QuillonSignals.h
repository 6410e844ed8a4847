#pragma once

#include <functional>

// Runs the service on the calling thread while a control thread plays the service manager's
// control dispatcher: SIGTERM and SIGINT become a stop request (quillon_handler). The signals are
// blocked in the calling thread (and in every thread it starts) for the duration. The service's
// result.
int quillon_run_with_signals(const std::function<int()>& service);
