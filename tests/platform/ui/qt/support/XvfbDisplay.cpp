/*
 * Starts a private X server, learns its display number over a pipe and runs client programs
 * against it. The display name stays empty when the pipe or the number fails, so started() has to
 * hold before start() or tree() is of use. waitFor() is the polling loop for a condition the
 * caller gives.
 */
#include "XvfbDisplay.h"

#include "fixtures/process/ProgramOutput.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace {

// What Xvfb writes to its display descriptor once it listens: the display number and a newline.
std::string readDisplayNumber(int fd, int timeoutMs) {
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The number may arrive in pieces, so reading goes on until the newline; a timeout, an error
    // or a closed pipe gives an empty string, not half a number.
    while (number.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return std::string();
        char chunk[16];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0)
            return std::string();
        number.append(chunk, static_cast<size_t>(got));
    }
    return number.substr(0, number.find('\n'));
}

} // namespace

std::string XvfbDisplay::missingTools() {
    std::string missing;
    for (const char* tool : {"Xvfb", "xwininfo", "xdotool", "trayer"}) {
        // The shell's command -v prints nothing for a tool it cannot find.
        if (programOutput({"sh", "-c", std::string("command -v ") + tool}).empty())
            missing += std::string(missing.empty() ? "" : ", ") + tool;
    }
    return missing;
}

XvfbDisplay::XvfbDisplay(const std::string& folder) {
    // Xvfb picks a free display itself and names it on this pipe once it accepts clients.
    int ready[2];
    if (::pipe(ready) != 0)
        return;
    server = std::make_unique<ChildProgram>(std::vector<std::string>{"Xvfb", "-displayfd",
                                                                     std::to_string(ready[1]), "-nolisten",
                                                                     "tcp", "-screen", "0", "800x600x24"},
                                            folder + "xvfb.log");
    ::close(ready[1]);
    // The parent's write end is closed by now, so a server that dies early ends the read instead
    // of using up the 20 seconds.
    const std::string number = readDisplayNumber(ready[0], 20000);
    ::close(ready[0]);
    if (!number.empty())
        display = ":" + number;
}

std::unique_ptr<ChildProgram> XvfbDisplay::start(std::vector<std::string> arguments,
                                                 const std::string& log) const {
    // env sets the variables for the child alone; the test's own environment stays as it was.
    arguments.insert(arguments.begin(), {"env", "DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"});
    return std::make_unique<ChildProgram>(arguments, log);
}

std::string XvfbDisplay::tree() const {
    return programOutput({"xwininfo", "-display", display, "-root", "-tree"});
}

bool XvfbDisplay::waitFor(const std::function<bool()>& holds, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Checked before the clock, so even a timeout of 0 tests the condition once.
        if (holds())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        ::poll(nullptr, 0, 50);
    }
}
