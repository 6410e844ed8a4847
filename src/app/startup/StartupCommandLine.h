#pragma once

#include "app/startup/Link.h"

#include <string>
#include <vector>

// What the second pass over the command line leaves for the rest of the start-up.
struct StartupCommandLine {
    bool launcher = false;
    bool dontListen = false;
    bool warnOnLink = true;
    bool autostart = true;
    bool postUpgrade2 = false;
    bool vpnMode = false;
    bool externalBorrow = false;
    bool dumpConfig = false;
    bool updateCheck = true;
    // The drive-mapping child's request; mapping wins when both are given.
    bool mapDrive = false;
    bool unmapDrive = false;
    std::string eventName;
    std::string mappingName;
    // The "-exceptaddr" text as given; empty when absent.
    std::string exceptAddresses;
    std::vector<Link> links;

    // A one-shot option ran, or an argument was refused: the program ends with exitCode before
    // any window exists.
    bool end = false;
    int exitCode = 0;
};
