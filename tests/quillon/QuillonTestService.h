#pragma once

// The real service run in-process on a thread of the test, in the test's own network namespace,
// with a log sink the test can wait on.
#include "TestSecretFile.h"
#include "base/log/LogModule.h"
#include "base/log/Logger.h"
#include "fixtures/peers/TestNetwork.h"
#include "platform/services/EventLog.h"
#include "platform/process/Process.h"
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
    void write(const std::string& line, unsigned) override {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(line);
        changed.notify_all();
    }
    bool contains(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock);
        return find(text);
    }
    size_t count(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock);
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }
    // A bound only against a hang: the line comes as soon as the service gets to it.
    bool waitFor(const std::string& text) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(60), [&] { return find(text); });
    }

private:
    bool find(const std::string& text) const {
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lines;
};

// The states the service reported, in order.
class StateRecord {
public:
    static StateRecord& instance() {
        static StateRecord record;
        return record;
    }
    static void listener(uint32_t state) {
        StateRecord& record = instance();
        std::lock_guard<std::mutex> guard(record.lock);
        record.states.push_back(state);
        record.changed.notify_all();
    }
    bool waitFor(uint32_t state) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(60), [&] {
            for (const uint32_t seen : states) {
                if (seen == state)
                    return true;
            }
            return false;
        });
    }
    std::vector<uint32_t> all() {
        std::lock_guard<std::mutex> guard(lock);
        return states;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock);
        states.clear();
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint32_t> states;
};

// Each test: a fresh namespace (so the fixed ports are free), the log captured, events to a socket
// of the test's own folder instead of the machine's log.
class QuillonNamespaceTest : public testnet::NamespaceTest {
protected:
    void SetUp() override {
        testnet::NamespaceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        platform::EventLog::setSocketPath(std::string(std::getenv("AMBREL_ROOT")) + "/no-syslog");
        quillon_settings_reset();
        // The test program itself is the client it serves; root is in group root.
        quillon_settings().clientProgram = platform::executablePath(platform::currentProcessId());
        quillon_settings().clientGroup = "root";
        ASSERT_TRUE(writeTestSecretFile());
        log = new CapturedLog();
        ScopedLock guard(Logger::getMutex());
        Logger::getInstance()->setLevel(5);
        Logger::getInstance()->addModule("captured", log);
        StateRecord::instance().clear();
        quillon_set_status_listener(StateRecord::listener);
    }
    void TearDown() override {
        stopService();
        quillon_set_status_listener(nullptr);
        quillon_settings_reset();
        Logger::releaseInstance();
    }
    // Runs the table on a thread; true once the service reports RUNNING.
    bool startService(const ModuleTable& table = quillon_module_table()) {
        service = std::thread([this, &table] { result = quillon_run(table); });
        return StateRecord::instance().waitFor(SERVICE_RUNNING);
    }
    void stopService() {
        if (!service.joinable())
            return;
        quillon_handler(SERVICE_CONTROL_STOP);
        service.join();
    }

    CapturedLog* log = nullptr; // owned by the logger
    std::thread service;
    int result = 1;
};
