#pragma once

// A ProxyClient over the fake desktop application and a recording privileged service, for the
// tests of starting commands. The shell is recorded (nothing starts) unless a test asks for the
// real one.
#include "fixtures/fakes/FakeAmbrel.h"
#include "fixtures/log/RecordedLogLines.h"
#include "fixtures/fakes/RecordingQuillon.h"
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
    void makeClient(bool realShell = false) {
        ProxyClientServices services;
        services.app = &app;
        if (quillonAvailable)
            services.makeQuillon = quillon.factory();
        if (!realShell)
            services.shellExecute = [this](void*, const char* verb, const char* file, const char* parameters,
                                           const char*, int showCmd) {
                std::lock_guard<std::mutex> guard(lock);
                shellCalls.push_back({verb, file, parameters != nullptr ? parameters : "(null)", showCmd});
                return shellResult;
            };
        client = std::make_unique<ProxyClient>(services);
    }

    std::vector<ShellCall> shell() {
        std::lock_guard<std::mutex> guard(lock);
        return shellCalls;
    }
    std::vector<RecordingQuillon::Call> quillonCalls() { return quillon.calls(); }

    // The file's text once it ends with a line break, or "" when that does not happen within a
    // minute (the started program writes it on its own time).
    static std::string waitForLine(const std::string& path) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(path);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!text.empty() && text.back() == '\n')
                return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "";
    }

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
