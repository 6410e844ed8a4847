// test-label: unit race
#include "base/system/ProcessEnd.h"

#include "base/log/LogFile.h"
#include "base/log/Logger.h"
#include "fixtures/peers/ProxyProcess.h"
#include "fixtures/process/ScopedAmbrelRoot.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using proxytest::readFile;

// Global because a function registered with atexit takes no arguments. It is set before the fork,
// so the child has the path too.
std::string atExitMarker;

void markAtExit() {
    std::ofstream(atExitMarker) << "destructors ran";
}

TEST(ProcessEnd, WithEveryThreadJoinedTheCodeComesBack) {
    // The flag belongs to the process. The other test sets it only in its forked child, so it is
    // still clear here whichever test runs first.
    ASSERT_FALSE(ProcessEnd::threadsLeftRunning());
    EXPECT_EQ(ProcessEnd::finish(7), 7);
}

// The child leaves a thread blocked for good, has a line in an unflushed stream, and ends.
TEST(ProcessEnd, AThreadLeftRunningEndsTheProcessAtOnceWithItsCodeAndTheLogFlushed) {
    ScopedAmbrelRoot root;
    const std::string logPath = root.path() + "/ambrel.log";
    const std::string streamPath = root.path() + "/stream.txt";
    atExitMarker = root.path() + "/atexit.txt";
    // Nothing is ever written to this pipe, and the parent keeps its write end open until the
    // child has ended, so the child's thread gets neither data nor end of file.
    int never[2];
    ASSERT_EQ(pipe(never), 0);
    const pid_t child = fork();
    if (child == 0) {
        auto* file = new LogFile(logPath, 1, false);
        file->open();
        Logger::getInstance()->addModule("file", file);
        Logger::getInstance()->setLevel(LOG_LEVEL_WARNING);
        std::atexit(markAtExit);
        std::thread([fd = never[0]] {
            char byte = 0;
            [[maybe_unused]] const ssize_t got = read(fd, &byte, 1);
        }).detach();
        ProcessEnd::noteThreadLeftRunning();
        FILE* stream = std::fopen(streamPath.c_str(), "w");
        std::fputs("buffered line", stream);
        ProcessEnd::finish(3);
        // Reached only if finish returns, and then the exit code is 99 instead of 3.
        _exit(99);
    }
    close(never[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(never[1]);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_NE(readFile(logPath).find("1 thread(s) still running: the program ends with code 3"),
              std::string::npos)
        << readFile(logPath);
    // The child never flushed or closed this stream, so the text can only have reached the disk
    // through finish. The missing marker below shows that the exit handlers did not run all the
    // same.
    EXPECT_EQ(readFile(streamPath), "buffered line");
    EXPECT_FALSE(std::filesystem::exists(atExitMarker));
}

} // namespace
