/*
 * Launches the built ambrel binary as a child process for a test and owns it until the test lets
 * go. The constructor composes arguments and environment, starts the child and then the reader
 * that gathers its output; tests wait for or count text in that output and take the exit code. A
 * pid of 0 means there is no child left to end, and the destructor relies on that.
 */
#pragma once

#include "app/program/ProgramTestFiles.h"
#include "fixtures/process/ChildOutputReader.h"
#include "platform/process/Process.h"

#include <csignal>
#include <string>
#include <vector>

extern char** environ;

namespace programtest {

// The ambrel program, logging to its output: headless, answered from a file when one is given, or
// with Qt windows on the X display named, without a session bus.
class AmbrelProcess {
public:
    AmbrelProcess(std::vector<std::string> arguments, const std::string& answers,
                  const std::string& display = std::string()) {
        platform::LaunchRequest request;
        request.program = (buildFolder() / "src" / "app" / "ambrel").string();
        request.arguments = {"ambrel", "-log-console", "-log-level", "4", "-noupdatecheck"};
        request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            // Inherited settings are dropped first, so that no variable appears twice with
            // conflicting values. "AMBREL_UI" has no equals sign, so the prefix also removes an
            // inherited AMBREL_UI_ANSWERS.
            if (text.rfind("AMBREL_UI", 0) != 0 && text.rfind("DISPLAY=", 0) != 0 &&
                text.rfind("WAYLAND_DISPLAY=", 0) != 0 && text.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
                text.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0)
                environment.push_back(text);
        }
        if (display.empty()) {
            environment.push_back("AMBREL_UI=headless");
        } else {
            environment.insert(environment.end(),
                               {"AMBREL_UI=qt", "QT_QPA_PLATFORM=xcb", "DISPLAY=" + display});
        }
        if (!answers.empty())
            environment.push_back("AMBREL_UI_ANSWERS=" + answers);
        request.environment = environment;
        // Both streams share one write end, so a test can compare the positions of lines from
        // either in a single log.
        request.startup.stdOutput = output.writeEnd();
        request.startup.stdError = output.writeEnd();
        if (!platform::launchProcess(request, &pid))
            pid = 0;
        output.start();
    }
    ~AmbrelProcess() {
        if (pid != 0) {
            // SIGKILL cannot be caught or ignored, so a program that hangs still ends here and is
            // reaped.
            kill(pid, SIGKILL);
            platform::waitForProcess(pid, -1, nullptr);
        }
        output.finish();
    }

    bool started() const { return pid != 0; }
    bool waitFor(const std::string& text) { return output.waitFor(text, 0, kPatience); }
    size_t count(const std::string& text) { return output.count(text); }
    std::string log() { return output.output(); }
    void signal(int number) { kill(pid, number); }
    // The exit code, or -1 when the program still ran after timeoutMs.
    int exitCode(int timeoutMs) {
        int code = -1;
        if (!platform::waitForProcess(pid, timeoutMs, &code))
            return -1;
        // The child is reaped, and its number may be reused: without this the destructor could
        // kill an unrelated process.
        pid = 0;
        return code;
    }

private:
    ChildOutputReader output;
    int pid = 0;
};

} // namespace programtest
