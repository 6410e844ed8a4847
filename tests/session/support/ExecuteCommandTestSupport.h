#pragma once

// A ProxyClient over the fake desktop application and a recording privileged service, for the
// tests of starting commands. The shell is recorded (nothing starts) unless a test asks for the
// real one.
#include "fixtures/fakes/FakeAmbrel.h"
#include "fixtures/log/RecordedLogLines.h"
#include "fixtures/privileged/RecordingQuillon.h"
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "session/hub/ProxyClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace commandtest {

struct ShellCall {
    std::string verb;
    std::string file;
    std::string parameters; // "(null)" for none
    int showCmd = -1;
};

class CommandHarness : public testing::Test {
protected:
    // realShell: programs really start (UpdateHelper::__ShellExecute).
    void makeClient(bool realShell = false);

    std::vector<ShellCall> shell();
    std::vector<RecordingQuillon::Call> quillonCalls() { return quillon.calls(); }

    // The file's text once it ends with a line break, or "" when that does not happen within a
    // minute (the started program writes it on its own time).
    static std::string waitForLine(const std::string& path);

    ScopedAmbrelRoot root;
    RecordedLogLines log;
    FakeAmbrel app;
    RecordingQuillon quillon;
    int shellResult = 42;         // started
    bool quillonAvailable = true; // false: no privileged service to ask
    std::unique_ptr<ProxyClient> client;

private:
    std::mutex lock;
    std::vector<ShellCall> shellCalls;
};

} // namespace commandtest
