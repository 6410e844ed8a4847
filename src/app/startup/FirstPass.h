#pragma once

#include <string>
#include <vector>

// The switches read before the log and the elevation are set up.
struct FirstPassSwitches {
    bool launcher = false;
    bool noElevate = false;
    bool externalBorrow = false;
};

// Reads "-launcher", "-noelevate" and "-exborrow" in any case from the arguments after the
// program's own path (arguments[0]).
FirstPassSwitches firstPass(const std::vector<std::string>& arguments);
