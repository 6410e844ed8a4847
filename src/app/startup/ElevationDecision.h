#pragma once

#include "app/startup/ElevationIdentity.h"
#include "app/startup/FirstPass.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The arguments (without the program's path) for an elevated copy of the program, or none when
// this process goes on as it is: only a limited administrator token relaunches, and never with
// "-launcher" or "-noelevate". The copy's arguments are this process's own, each kept whole, then
// "-noelevate" so that the copy does not try again. arguments[0] is the program's path.
std::optional<std::vector<std::string>> elevatedRelaunch(const ElevationIdentity& identity,
                                                         const FirstPassSwitches& switches,
                                                         const std::vector<std::string>& arguments);

// Whether start-up ends after the relaunch was tried: when the copy started or the user declined
// the prompt (error 1223); any other failure is logged and this process goes on unelevated.
bool relaunchEndsStartup(bool started, uint32_t error, const std::string& errorText);
