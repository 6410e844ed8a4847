#pragma once

// The real service run in-process on a thread of the test, in the test's own network namespace,
// with a log sink the test can wait on.
#include "base/log/LogModule.h"
#include "base/log/Logger.h"
#include "fixtures/network/TestNetwork.h"
#include "fixtures/privileged/TestSecretFile.h"
#include "platform/process/Process.h"
#include "platform/services/EventLog.h"
#include "quillon/core/Quillon.h"
#include "quillon/util/QuillonSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Collects the logger's lines; waits for one to appear.
class CapturedLog : public LogModule {
public:
    void write(const std::string& line, unsigned) override;
    bool contains(const std::string& text);
    size_t count(const std::string& text);
    // A bound only against a hang: the line comes as soon as the service gets to it.
    bool waitFor(const std::string& text);

private:
    bool find(const std::string& text) const;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lines;
};

// The states the service reported, in order.
class StateRecord {
public:
    static StateRecord& instance();
    static void listener(uint32_t state);
    bool waitFor(uint32_t state);
    std::vector<uint32_t> all();
    void clear();

private:
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint32_t> states;
};

// Each test: a fresh namespace (so the fixed ports are free), the log captured, events to a socket
// of the test's own folder instead of the machine's log.
class QuillonNamespaceTest : public testnet::NamespaceTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Runs the table on a thread; true once the service reports RUNNING.
    bool startService(const ModuleTable& table = quillon_module_table());
    void stopService();

    CapturedLog* log = nullptr; // owned by the logger
    std::thread service;
    int result = 1;
};
