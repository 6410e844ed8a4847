#pragma once

#include <string>
#include <vector>

namespace platform {

// pkexec's own exit statuses for a program it did not run. A program that ends with one of them
// itself reads the same: pkexec leaves no other way to tell.
constexpr int kElevationDismissedStatus = 126; // the user dismissed the prompt
constexpr int kElevationRefusedStatus = 127;   // not authorised, no agent, or a caller it refuses

enum class ElevatedOutcome {
    Ran,        // the program ran as the administrator and ended (exitCode)
    NoHelper,   // no pkexec to ask for the rights
    NotStarted, // pkexec could not be started or waited for (error)
    Dismissed,  // the user dismissed the prompt
    Refused,    // not authorised, or nobody could be asked
};

struct ElevatedRun {
    ElevatedOutcome outcome = ElevatedOutcome::NotStarted;
    int exitCode = -1; // the program's, when it ran
    int error = 0;     // errno, when it was not started
};

// Runs the program (a path) with the arguments (argv without its own name) as the administrator
// through pkexec, in folder ("" keeps ours), and waits for it to end. pkexec asks in the name of
// its parent, which must be there until the answer: it refuses one that is gone, so it runs as our
// child and never detached. The calling thread waits for as long as the user (and the program)
// take: never call it on a GUI thread.
ElevatedRun runElevated(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& folder);

} // namespace platform
