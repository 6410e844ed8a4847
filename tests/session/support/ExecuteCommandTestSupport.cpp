/*
 * Builds a ProxyClient whose shell and Quillon services can be replaced by recorders, and collects
 * what a command does. makeClient reads quillonAvailable once, so it has to be set before that
 * call, while shellResult is read at each recorded shell call and may change later.
 */
#include "session/support/ExecuteCommandTestSupport.h"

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

void CommandHarness::makeClient(bool realShell) {
    ProxyClientServices services;
    services.app = &app;
    if (quillonAvailable)
        services.makeQuillon = quillon.factory();
    if (!realShell)
        services.shellExecute = [this](void*, const char* verb, const char* file, const char* parameters,
                                       const char*, int showCmd) {
            std::lock_guard<std::mutex> guard(lock);
            // A null parameters pointer is recorded as the text (null), which keeps it apart from
            // an empty string.
            shellCalls.push_back({verb, file, parameters != nullptr ? parameters : "(null)", showCmd});
            return shellResult;
        };
    client = std::make_unique<ProxyClient>(services);
}

std::vector<ShellCall> CommandHarness::shell() {
    std::lock_guard<std::mutex> guard(lock);
    return shellCalls;
}

std::string CommandHarness::waitForLine(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(path);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A closing newline marks the output as complete, so a file caught half written is read
        // again. After 60 seconds the result is empty.
        if (!text.empty() && text.back() == '\n')
            return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
}

} // namespace commandtest
