#pragma once

#include "app/startup/StartupCommandLine.h"

#include <string>
#include <vector>

class StartupActions;

// The second pass over the command line (arguments[0] is the program's path). Options match the
// whole argument in any case, links their prefix; anything else is ignored, and told through
// actions unless the first pass reads it, the logger took it (loggerTook, by position: what
// Logger::parseOptions gave) or it is an option's value. One-shot options run through actions at
// once and end the pass, as does a refused link or address list (after its window was shown);
// later arguments are then not looked at. "-exborrow" belongs to the drive-mapping child: without
// "-mapdrive" or "-unmapdrive" the pass says that no link is loaded and ends with
// Link::kNoneLoadedExitCode. updateCheck is the initial value of the update check.
StartupCommandLine secondPass(const std::vector<std::string>& arguments, bool updateCheck,
                              StartupActions& actions, const std::vector<bool>& loggerTook = {});
