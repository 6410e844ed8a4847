#pragma once

#include "platform/tls/SignedCopy.h"

#include <string>

// The service's replacement by a new executable, run by that executable with "--service-upgrade"
// when the running service started it: stop the service, put the new file in place of the
// installed one, start the service again from the same path.

constexpr int SERVICE_UPGRADE_COPY_ATTEMPTS = 7;
constexpr int SERVICE_UPGRADE_PAUSE_MS = 1000;
// Successful status queries while the service stops, and failed ones, before the wait gives up.
constexpr int SERVICE_UPGRADE_STOP_POLLS = 6;
constexpr int SERVICE_UPGRADE_QUERY_FAILURES = 5;

// Checks that the running service started this process, takes a copy of the file into a folder of
// root's own, checks there that the signature file holds a signature of it by the build's update
// key and that it differs from the installed program, then puts the copy in place. False (logged)
// when nothing was replaced: an unsigned file or an equal digest too.
bool service_main_update(const char* file, const char* signatureFile);

// The copy of the new program, in a new folder that only root may enter, when the signature
// checks out on it; false (logged, nothing left) otherwise.
bool service_upgrade_take(const char* file, const char* signatureFile, platform::SignedCopy* copy);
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
