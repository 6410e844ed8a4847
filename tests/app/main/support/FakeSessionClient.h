/*
 * Stands in for the session controller in dialog tests: a test sets the public script fields, lets
 * the dialog make its calls, and then reads the recorded calls and counters. Recorded calls are
 * kept under one mutex and handed out as copies, while simple counts are atomic. Loads in turn use
 * a second mutex and a condition variable, so that a test can hold a load, see it waiting and
 * release it through its stop function. After the wait such a load continues as a plain load.
 */
#pragma once

#include "app/main/SessionClient.h"
#include "base/ezo/Ezo.h"
#include "base/net/TrafficCounters.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A session controller for the main dialog's tests: loads answer with the next handle or a
// scripted error, and every call is recorded. Any thread.
class FakeSessionClient : public SessionClient {
public:
    struct Load {
        std::string host;
        uint16_t port = 0;
        std::string conf;
        std::string except;
    };

    // The flag is optional and not owned; it must outlive the client, as the destructor writes to
    // it. A test can thus see that the client was destroyed.
    explicit FakeSessionClient(std::atomic<bool>* deleted = nullptr) : deleted(deleted) {}
    ~FakeSessionClient() override {
        if (deleted != nullptr)
            *deleted = true;
    }

    uint32_t loadConfiguration(const std::string& host, uint16_t port, const std::string& conf,
                               std::string* openTarget, std::string* /*errorText*/,
                               const char* exceptAddresses) override {
        std::lock_guard<std::mutex> guard(lock);
        // Recorded before the scripted error is thrown, so failed loads appear in loads() too. A
        // null exceptAddresses is recorded as an empty string.
        loadCalls.push_back({host, port, conf, exceptAddresses != nullptr ? exceptAddresses : ""});
        if (loadError)
            throw *loadError;
        if (openTarget != nullptr)
            *openTarget = redirect;
        // Handles start at 1, and a failed load uses none: success, error, success gives 1 and
        // then 2.
        return ++lastHandle;
    }
    // While busyLoads, each load first waits for its turn: it comes at once, or, while holdTurn,
    // only when stop() holds at a wake-up (then 666).
    uint32_t loadConfigurationInTurn(const std::function<bool()>& stop, const std::string& host,
                                     uint16_t port, const std::string& conf, std::string* openTarget,
                                     std::string* errorText, const char* exceptAddresses) override {
        bool waited = false;
        {
            std::unique_lock<std::mutex> guard(turnLock);
            // With busyLoads at 1, the first load goes through the wait and the second passes
            // straight on.
            if (busyLoads > 0) {
                --busyLoads;
                ++turnWaits;
                waited = true;
                waitingForTurn = true;
                // Wakes waitsForTurn, which sleeps on the same condition variable.
                turnChanged.notify_all();
                // stop is called with turnLock held, so it must not call wakeLoadWaiters itself.
                // Without holdTurn the wait returns without releasing the mutex, so waitsForTurn
                // sees only loads that are held.
                turnChanged.wait(guard, [&] { return !holdTurn || stop(); });
                waitingForTurn = false;
            }
        }
        // Asked again after the wait, so a load that got its turn at once also ends with 666 if
        // stop holds by then. A load that did not wait never asks. The mutex is already released
        // here, so the two locks are not held together.
        if (waited && stop())
            throw Ezo(666);
        return loadConfiguration(host, port, conf, openTarget, errorText, exceptAddresses);
    }
    // Whoever changes what stop returns has to call this afterwards, as a held load tests stop
    // again only at a wake-up. Taking the mutex keeps the notification from falling between a
    // waiter's test and its sleep.
    void wakeLoadWaiters() override {
        std::lock_guard<std::mutex> guard(turnLock);
        turnChanged.notify_all();
    }
    // True once a load waits for its turn (at most waitMs).
    bool waitsForTurn(int64_t waitMs) {
        std::unique_lock<std::mutex> guard(turnLock);
        // On a timeout the result is the condition's value at that moment, so false means that no
        // load was waiting.
        return turnChanged.wait_for(guard, std::chrono::milliseconds(waitMs),
                                    [this] { return waitingForTurn; });
    }
    bool unloadConfiguration(uint32_t handle) override {
        std::lock_guard<std::mutex> guard(lock);
        unloadCalls.push_back(handle);
        if (unloadError)
            throw *unloadError;
        return true;
    }
    void unloadAllConfigurations() override { ++unloadAll; }
    void unloadDriverConfigurations() override { ++unloadDriver; }
    void logout(const std::string& host, uint16_t port) override {
        std::lock_guard<std::mutex> guard(lock);
        logoutCalls.push_back(host + ":" + std::to_string(port));
        if (logoutError)
            throw *logoutError;
    }
    // The error object is left untouched, and the text is set whatever syncResult says.
    bool syncClientSettings(const std::string& host, uint16_t port, Ezo* /*error*/, std::string* errorText,
                            bool interactive) override {
        std::lock_guard<std::mutex> guard(lock);
        syncCalls.push_back(host + ":" + std::to_string(port) + (interactive ? " interactive" : ""));
        if (errorText != nullptr)
            *errorText = "refused";
        return syncResult;
    }
    void onAlert(const Ezo& error) override {
        std::lock_guard<std::mutex> guard(lock);
        alertErrors.push_back(error);
    }
    std::vector<ConfigurationSummary> listConfigurations() override {
        std::lock_guard<std::mutex> guard(lock);
        return configurations;
    }
    void getAccessPoints(std::list<std::string>& out) override { out = {"ap.example", "ap2.example:8443"}; }
    // Adds the same amounts at each call, so two calls on one total add 600 bytes received and 400
    // sent.
    void collectStatistics(TrafficCounters& total) override {
        total.incrementConnectionCount();
        total.addBytesReceived(300);
        total.addBytesSent(200);
        total.setAcquiredAddress(0x0100000A);
    }
    void updateStatus() override { ++statusUpdates; }
    void startLoaderAcceptor() override { ++loaderStarts; }
    void stopLoaderAcceptor(uint32_t waitMs) override { loaderStopWait = waitMs; }
    // The callbacks are only stored; a test calls them through the public members to play the
    // event. They are not guarded by a mutex.
    void setLastUnloadCallback(std::function<void()> callback) override { lastUnload = std::move(callback); }
    void setHandedOverLoadedCallback(
        std::function<void(const std::string& host, uint16_t port, const std::string& conf)> callback)
        override {
        handedOverLoaded = std::move(callback);
    }
    bool isLoadedThroughLoader() override { return throughLoader; }

    // Returns a copy made under the mutex, so a test can look at it while other threads go on
    // calling.
    std::vector<Load> loads() {
        std::lock_guard<std::mutex> guard(lock);
        return loadCalls;
    }
    std::vector<uint32_t> unloads() {
        std::lock_guard<std::mutex> guard(lock);
        return unloadCalls;
    }
    std::vector<std::string> logouts() {
        std::lock_guard<std::mutex> guard(lock);
        return logoutCalls;
    }
    std::vector<std::string> syncs() {
        std::lock_guard<std::mutex> guard(lock);
        return syncCalls;
    }
    std::vector<Ezo> alerts() {
        std::lock_guard<std::mutex> guard(lock);
        return alertErrors;
    }

    // Set before the calls they script.
    int busyLoads = 0;     // the first loads that find another load running
    bool holdTurn = false; // see waitForLoadTurn
    // An error stays set after it is thrown, so every later call of its kind fails too until the
    // test resets it.
    std::optional<Ezo> loadError;
    std::optional<Ezo> unloadError;
    std::optional<Ezo> logoutError;
    std::string redirect;
    bool syncResult = true;
    bool throughLoader = false;
    std::vector<ConfigurationSummary> configurations;

    std::atomic<int> unloadAll{0};
    std::atomic<int> unloadDriver{0};
    std::atomic<int> turnWaits{0};
    std::atomic<int> statusUpdates{0};
    std::atomic<int> loaderStarts{0};
    std::atomic<uint32_t> loaderStopWait{0};
    std::function<void()> lastUnload;
    std::function<void(const std::string& host, uint16_t port, const std::string& conf)> handedOverLoaded;

private:
    // Guards the recorded calls and lastHandle; turnLock guards busyLoads and waitingForTurn while
    // loads run.
    std::mutex lock;
    std::mutex turnLock;
    std::condition_variable turnChanged;
    bool waitingForTurn = false;
    std::atomic<bool>* deleted;
    uint32_t lastHandle = 0;
    std::vector<Load> loadCalls;
    std::vector<uint32_t> unloadCalls;
    std::vector<std::string> logoutCalls;
    std::vector<std::string> syncCalls;
    std::vector<Ezo> alertErrors;
};
