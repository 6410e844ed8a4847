/*
 * Turns the argument list into option fields in one left-to-right pass, then makes a final check
 * over the whole set. Fields are written as each option is met, so they are complete only after
 * Outcome::Run. A call does not reset them first, and a repeated value option keeps its last
 * value.
 */
#include "testap/program/ApProgramOptions.h"

#include <charconv>

namespace testap {

namespace {

// Accepts a number only if it uses up the whole text and lies in low to high. value may be
// overwritten even on false: "300" against 0 to 255 stores 300 and is then refused.
bool number(const std::string& text, int low, int high, int& value) {
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && at == end && value >= low && value <= high;
}

} // namespace

ApProgramOptions::Outcome ApProgramOptions::parse(const std::vector<std::string>& arguments) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An option that needs a value but stands last matches no branch below and so ends in Bad.
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--help" || argument == "-h")
            return Outcome::Help;
        if (argument == "--verbose" || argument == "--quiet") {
            (argument == "--verbose" ? verbose : quiet) = true;
        } else if (argument == "--parts" || argument == "--sync-silent" || argument == "--login") {
            (argument == "--parts" ? parts : argument == "--login" ? login : syncSilent) = true;
        } else if ((argument == "--config" || argument == "--listen" || argument == "--dns") && hasValue) {
            (argument == "--config" ? folder : argument == "--listen" ? listen : dns) = arguments[++i];
        } else if (argument == "--securematrix" && hasValue) {
            secureMatrix = arguments[++i];
        } else if (argument == "--sync-status" && hasValue) {
            if (!number(arguments[++i], 0, 255, syncStatus))
                return Outcome::Bad;
        } else if (argument == "--logout-status" && hasValue) {
            if (!number(arguments[++i], 100, 599, logoutStatus))
                return Outcome::Bad;
        } else if (argument == "--record-bytes" && hasValue) {
            if (!number(arguments[++i], 1, 16384, recordBytes))
                return Outcome::Bad;
        } else {
            return Outcome::Bad;
        }
    }
    return folder.empty() || (verbose && quiet) ? Outcome::Bad : Outcome::Run;
}

} // namespace testap
