#pragma once

// An X server of the test's own (Xvfb) on a display it picks itself, and what the tests read from
// it: its window tree, looked at again until a condition holds.
#include "fixtures/process/ChildProgram.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class XvfbDisplay {
public:
    // Empty when Xvfb and the X tools the tests use are installed; else what is missing.
    static std::string missingTools();

    // Starts the server and waits until it accepts clients; logs go to folder.
    explicit XvfbDisplay(const std::string& folder);
    bool started() const { return !display.empty(); }
    // ":N"
    const std::string& name() const { return display; }
    std::string log() const { return server->output(); }

    // Runs program with DISPLAY set to this server (and Qt on X), output to log.
    std::unique_ptr<ChildProgram> start(std::vector<std::string> arguments, const std::string& log) const;
    // xwininfo's tree of all windows.
    std::string tree() const;
    // Reads again every 50 ms until holds gives true (true) or timeoutMs passed (false).
    static bool waitFor(const std::function<bool()>& holds, int timeoutMs);

private:
    std::unique_ptr<ChildProgram> server;
    std::string display;
};
