// test-label: peer
// A dialog of the Qt back-end on a real X server (Xvfb): its window is found in the server's tree
// and the Enter key typed into it by xdotool answers it with its default button.
#include "fixtures/process/ChildProgram.h"
#include "fixtures/process/ProgramOutput.h"
#include "fixtures/process/RunQuietly.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

bool inPath(const std::string& program) {
    return !programOutput({"sh", "-c", "command -v " + program}).empty();
}

std::string childPath() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "qt_dialog_child").string();
}

// Reads what Xvfb writes to its display descriptor once it listens: the display number.
std::string readDisplay(int fd, int timeoutMs) {
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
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

// The id of the top-level window titled title in the server's tree; empty when none.
std::string findWindow(const std::string& display, const std::string& title) {
    const std::string tree = programOutput({"xwininfo", "-display", display, "-root", "-tree"});
    const size_t at = tree.find("\"" + title + "\"");
    if (at == std::string::npos)
        return std::string();
    const size_t lineStart = tree.rfind('\n', at) + 1;
    const size_t idStart = tree.find("0x", lineStart);
    return tree.substr(idStart, tree.find(' ', idStart) - idStart);
}

TEST(QtDialogXvfbPeerTest, ADialogOnXvfbIsFoundAndAnsweredByTheEnterKey) {
    for (const char* program : {"Xvfb", "xwininfo", "xdotool"}) {
        if (!inPath(program))
            GTEST_SKIP() << program << " is not installed (packages xvfb, x11-utils, xdotool)";
    }
    // Xvfb picks a free display itself and names it on this pipe once it accepts clients.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string logFolder = std::string(std::getenv("AMBREL_ROOT")) + "/";
    ChildProgram server(
        {"Xvfb", "-displayfd", std::to_string(ready[1]), "-nolisten", "tcp", "-screen", "0", "800x600x24"},
        logFolder + "xvfb.log");
    ::close(ready[1]);
    const std::string number = readDisplay(ready[0], 20000);
    ::close(ready[0]);
    ASSERT_FALSE(number.empty()) << server.output();
    const std::string display = ":" + number;

    const std::string title = "Ambrel Peer Dialog " + std::to_string(::getpid());
    ChildProgram dialog({"env", "DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", childPath(), title},
                        logFolder + "qt_dialog_child.log");
    // The child's window appears once Qt has mapped it; the tree is read again every 50 ms until
    // then, or until the child ends.
    std::string window;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (dialog.running() && std::chrono::steady_clock::now() < deadline) {
        window = findWindow(display, title);
        if (!window.empty())
            break;
        ::poll(nullptr, 0, 50);
    }
    ASSERT_FALSE(window.empty()) << dialog.output();

    // Without a window manager the dialog gets the keyboard by an explicit focus.
    EXPECT_TRUE(runQuietly(
        {"env", "DISPLAY=" + display, "xdotool", "windowfocus", "--sync", window, "key", "Return"}));
    EXPECT_EQ(dialog.wait(), 1) << dialog.output(); // IDOK, from the default button
    EXPECT_NE(dialog.output().find("result 1"), std::string::npos);
}

} // namespace
