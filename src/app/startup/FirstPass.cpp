/*
 * Scans the whole argument list for three switches, ignoring everything else and leaving the list
 * untouched.
 */
#include "app/startup/FirstPass.h"

#include "base/text/StringUtilities.h"

FirstPassSwitches firstPass(const std::vector<std::string>& arguments) {
    FirstPassSwitches switches;
    // Starts at 1 to skip the program's path; an empty list leaves every switch false.
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (compareNoCase(argument, "-launcher") == 0)
            switches.launcher = true;
        else if (compareNoCase(argument, "-noelevate") == 0)
            switches.noElevate = true;
        else if (compareNoCase(argument, "-exborrow") == 0)
            switches.externalBorrow = true;
    }
    return switches;
}
