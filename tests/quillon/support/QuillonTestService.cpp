/*
 * Starts the service on a thread of the test and lets the test wait for what it logs and reports.
 * The service's side appends to CapturedLog and StateRecord under their locks and wakes the
 * waiters, which search everything collected so far, so an event that came before the wait still
 * counts. SetUp has to put settings, secret file, log and listener in place before startService,
 * and TearDown stops the service before it takes them away.
 */
#include "quillon/support/QuillonTestService.h"

#include "base/log/LogModule.h"
#include "base/log/Logger.h"
#include "fixtures/driver/zoclientd/StandInDaemon.h"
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

void CapturedLog::write(const std::string& line, unsigned) {
    std::lock_guard<std::mutex> guard(lock);
    lines.push_back(line);
    changed.notify_all();
}

bool CapturedLog::contains(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    return find(text);
}

size_t CapturedLog::count(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    // Counts lines, not occurrences: a line holding the text twice adds one.
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    }));
}

bool CapturedLog::waitFor(const std::string& text) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(60), [&] { return find(text); });
}

// The caller holds the lock; taking it here again would deadlock, as the mutex is not recursive.
bool CapturedLog::find(const std::string& text) const {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

StateRecord& StateRecord::instance() {
    // One record for the process, because the listener is a static function with no object to
    // write to. States of an earlier test would stay in it, hence the clear in SetUp.
    static StateRecord record;
    return record;
}

void StateRecord::listener(uint32_t state) {
    StateRecord& record = instance();
    std::lock_guard<std::mutex> guard(record.lock);
    record.states.push_back(state);
    record.changed.notify_all();
}

bool StateRecord::waitFor(uint32_t state) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(60), [&] {
        // A state that has since been left matches too, so a test that starts the service a second
        // time must call clear first, or the old RUNNING ends the wait at once.
        for (const uint32_t seen : states) {
            if (seen == state)
                return true;
        }
        return false;
    });
}

std::vector<uint32_t> StateRecord::all() {
    std::lock_guard<std::mutex> guard(lock);
    return states;
}

void StateRecord::clear() {
    std::lock_guard<std::mutex> guard(lock);
    states.clear();
}

void QuillonNamespaceTest::SetUp() {
    testnet::NamespaceTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it is checked
    // again here.
    if (IsSkipped() || HasFatalFailure())
        return;
    platform::EventLog::setSocketPath(std::string(std::getenv("AMBREL_ROOT")) + "/no-syslog");
    quillon_settings_reset();
    // The test program itself is the client it serves; root is in group root.
    quillon_settings().clientProgram = platform::executablePath(platform::currentProcessId());
    quillon_settings().clientGroup = "root";
    // The driver image shipped beside the test programs: the stand-in daemon.
    quillon_settings().driverImage = drivertest::standInPath();
    ASSERT_TRUE(writeTestSecretFile());
    log = new CapturedLog();
    ScopedLock guard(Logger::getMutex());
    Logger::getInstance()->setLevel(5);
    Logger::getInstance()->addModule("captured", log);
    StateRecord::instance().clear();
    quillon_set_status_listener(StateRecord::listener);
}

void QuillonNamespaceTest::TearDown() {
    stopService();
    quillon_set_status_listener(nullptr);
    quillon_settings_reset();
    Logger::releaseInstance();
}

bool QuillonNamespaceTest::startService(const ModuleTable& table) {
    // The table is captured by reference and must outlive the thread. The thread writes result, so
    // read it only after stopService has joined.
    service = std::thread([this, &table] { result = quillon_run(table); });
    return StateRecord::instance().waitFor(SERVICE_RUNNING);
}

void QuillonNamespaceTest::stopService() {
    if (!service.joinable())
        return;
    quillon_handler(SERVICE_CONTROL_STOP);
    service.join();
}
