#pragma once

#include <string>

// The service's replacement by a new executable, run by that executable with "--service-upgrade"
// when the running service started it: stop the service, put the new file in place of the
// installed one, start the service again from the same path.

constexpr int SERVICE_UPGRADE_COPY_ATTEMPTS = 7;
constexpr int SERVICE_UPGRADE_PAUSE_MS = 1000;
// Successful status queries while the service stops, and failed ones, before the wait gives up.
constexpr int SERVICE_UPGRADE_STOP_POLLS = 6;
constexpr int SERVICE_UPGRADE_QUERY_FAILURES = 5;

// Checks that the running service started this process and that the file differs from the
// installed one, then replaces it. False (logged) when nothing was replaced: an equal digest too.
bool service_main_update(const char* file);
// Stops the service, replaces destination by source, and starts the service again in every case.
// True only when the file was replaced and the service started again.
bool service_main_restart(const char* source, const char* destination);

// The program of the installed record (its first word), resolved to the file it names; false when
// there is no record or it names no file.
bool service_installed_program(std::string* path);

// Test hooks; null puts the real one back. The pause between attempts (really waits), and the
// process taken for this one's parent.
using ServiceUpgradePause = void (*)(int milliseconds);
void service_upgrade_set_pause(ServiceUpgradePause pause);
using ServiceUpgradeParent = int (*)();
void service_upgrade_set_parent(ServiceUpgradeParent parent);
