#pragma once

// The quillon program built beside the tests, run as a child process in the caller's network
// namespace with the test's AMBREL_ROOT. It tells a notify socket of the test when it is ready and
// when it stops, as it tells a service manager. Its events must not reach the machine's log:
// /dev/log is covered in a mount namespace of the child's own.
#include "fixtures/process/ChildOutput.h"
#include "platform/process/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

class QuillonProgram {
public:
    static std::string path();

    // Each program of a test has a notify socket of its own.
    QuillonProgram() : name("@quillon-notify-" + std::to_string(getpid()) + "-" + std::to_string(++made())) {}
    ~QuillonProgram();
    QuillonProgram(const QuillonProgram&) = delete;
    QuillonProgram& operator=(const QuillonProgram&) = delete;

    // False when the notify socket or the child could not be made. The socket is made here: an
    // abstract name belongs to the network namespace the caller is in now.
    // The options follow the program's name; the child starts under the umask given. Its standard
    // error (the log's console) is kept for errorText.
    bool start(const std::vector<std::string>& options = {}, mode_t startMask = 022);

    // True once the service tells it is ready; false when it ended first (its standard error
    // closed) or nothing came in time. What it wrote to standard error so far is in errorText.
    bool waitReadyOrEnd();
    const std::string& errorText() const { return errorOutput; }

    // Reads notices until one holds the line (such as "READY=1" or "STOPPING=1"); false when a
    // few notices came without it or none came in time.
    bool waitForNotice(const std::string& line);

    void signal(int number) const { kill(child, number); }
    pid_t pid() const { return child; }
    // The child's wait status once it has ended; -1 when there is none.
    int wait();

private:
    static int& made();
    // False at the end of the output.
    bool readErrors();

    bool listen();

    const std::string name;
    int receiver = -1;
    pid_t child = 0;
    ChildOutput errors;
    std::string errorOutput;
};
