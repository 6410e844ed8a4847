// test-label: unit
#include "sysint/dns/DnsCacheRestart.h"
#include "sysint/dns/SystemDnsCacheService.h"

#include "base/ezo/Ezo.h"
#include "base/threads/ThreadFactory.h"

#include "fixtures/fakes/FakeClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

namespace {

using platform::ServiceState;

// The DNS client service as the test scripts it; every call is recorded.
class ScriptedService : public platform::ServiceControl {
public:
    // The three results are handed back as they are; 0 stands for success, other values for the
    // error code of that step.
    uint32_t stopResult = 0;
    uint32_t queryResult = 0;
    uint32_t startResult = 0;
    // Number of the query that first reports Stopped: with 5, four queries see StopPending and the
    // fifth sees Stopped.
    int queriesUntilStopped = 1; // -1: never stops
    std::vector<std::string> calls;
    int queries = 0;

    uint32_t queryStatus(const std::string& name, platform::ServiceStatus& status) override {
        calls.push_back("query " + name);
        // Counted before the comparison, so a setting of 1 means the very first query. The state
        // is filled in even when queryResult is an error, which leaves it to the caller to look at
        // the result first.
        ++queries;
        status.state = queriesUntilStopped >= 0 && queries >= queriesUntilStopped ? ServiceState::Stopped
                                                                                  : ServiceState::StopPending;
        return queryResult;
    }
    uint32_t start(const std::string& name, const std::vector<std::string>&) override {
        calls.push_back("start " + name);
        return startResult;
    }
    uint32_t stop(const std::string& name, int timeoutMs, platform::ServiceStatus* status) override {
        // The time-out goes into the recorded text, so the tests can see which value the restart
        // passes to stop.
        calls.push_back("stop " + name + " " + std::to_string(timeoutMs));
        if (status != nullptr)
            status->state = ServiceState::StopPending;
        return stopResult;
    }
};

// The failed step's detail key, "" when the restart succeeded.
std::string restartStep(platform::ServiceControl& service, const std::function<void(unsigned)>& sleep) {
    // Turns the outcome into a string a table can compare. A failure must carry the one error code
    // and exactly one detail, whose key names the step that failed.
    try {
        restartDnsCacheService(30000, service, sleep);
    } catch (const Ezo& error) {
        EXPECT_EQ(error.getCode(), 5030126u);
        EXPECT_EQ(error.getDetails().getCount(), 1);
        // The returned std::string is a copy of the key, made before the exception and its details
        // go away.
        return error.getDetails().getHead()->pair->key.getData();
    }
    return "";
}

// Each row scripts the three results and states where the restart must end. Four error codes still
// count as success: 1062, 1052 and 1061 from stop go on to the wait, and 1056 from start means the
// service runs already.
TEST(DnsCacheRestart, ServiceIsStoppedAwaitedAndStarted) {
    // Nothing advances this clock, so the time limit is never reached in the table. The "never
    // stops" row therefore ends through a limit on the number of polls, after 32 of them.
    FakeClock clock;
    const struct {
        const char* name;
        uint32_t stopResult;
        int queriesUntilStopped;
        uint32_t queryResult;
        uint32_t startResult;
        const char* failedStep;
        int queries;
        // Whether start was the last call made, not whether it worked: the row "start refused" has
        // true here although the restart fails.
        bool started;
    } table[] = {
        {"stops at once", 0, 1, 0, 0, "", 1, true},
        {"stops after five queries", 0, 5, 0, 0, "", 5, true},
        {"already stopped", 1062, 1, 0, 0, "", 1, true},
        {"control not valid", 1052, 1, 0, 0, "", 1, true},
        {"cannot accept control", 1061, 1, 0, 0, "", 1, true},
        {"already running again", 0, 1, 0, 1056, "", 1, true},
        {"not installed", 1060, 1, 0, 0, "OpenService", 0, false},
        {"stop refused", 5, 1, 0, 0, "ControlService", 0, false},
        {"query fails", 0, 1, 6, 0, "QueryServiceStatusEx", 1, false},
        {"never stops", 0, -1, 0, 0, "ServiceWaitTimeout", 32, false},
        {"start refused", 0, 1, 0, 5, "StartService", 1, true},
    };
    for (const auto& row : table) {
        ScriptedService service;
        service.stopResult = row.stopResult;
        service.queriesUntilStopped = row.queriesUntilStopped;
        service.queryResult = row.queryResult;
        service.startResult = row.startResult;
        int sleeps = 0;
        // A pause of 1000 ms counts as 1 and one of another length as 1000, so a single sum checks
        // number and length. Five proper pauses give 5, while one wrong pause among them gives
        // 1004.
        EXPECT_EQ(restartStep(service, [&](unsigned ms) { sleeps += ms == 1000 ? 1 : 1000; }), row.failedStep)
            << row.name;
        EXPECT_EQ(service.queries, row.queries) << row.name;
        // There is one sleep per query, also when the first query already finds the service
        // stopped.
        EXPECT_EQ(sleeps, row.queries) << row.name;
        // The 0 shows that stop itself is not asked to wait; the waiting is done by the queries
        // that follow.
        EXPECT_EQ(service.calls.front(), "stop Dnscache 0") << row.name;
        EXPECT_EQ(service.calls.back() == "start Dnscache", row.started) << row.name;
    }
}

TEST(DnsCacheRestart, WaitEndsWhenTheTimeOutHasPassed) {
    FakeClock clock;
    ScriptedService service;
    service.queriesUntilStopped = -1;
    // Each pause moves the clock by its own length. After 30 pauses exactly 30 s have passed,
    // which is not yet over the limit; the 31st goes past it, one poll earlier than the limit by
    // count.
    EXPECT_EQ(restartStep(service, [&](unsigned ms) { clock.advanceMilliseconds(ms); }),
              "ServiceWaitTimeout");
    EXPECT_EQ(service.queries, 31); // 31 s after the stop is more than 30 s
}

TEST(DnsCacheRestart, MachineCacheIsFlushedByItsCommand) {
    FakeClock clock;
    const auto noSleep = [](unsigned) {};
    // An empty command means there is nothing to run, and the restart still succeeds.
    SystemDnsCacheService none({});
    EXPECT_EQ(restartStep(none, noSleep), "");
    SystemDnsCacheService flushes({"true"});
    EXPECT_EQ(restartStep(flushes, noSleep), "");
    platform::ServiceStatus status;
    ASSERT_EQ(flushes.queryStatus("Dnscache", status), 0u);
    EXPECT_EQ(status.state, ServiceState::Running); // started again after its flush
    SystemDnsCacheService fails({"false"});
    EXPECT_EQ(restartStep(fails, noSleep), "ControlService");
    // The command would run for 30 s, but the second argument ends the wait long before. A command
    // that hangs, fails or does not exist is reported as the same failed step.
    SystemDnsCacheService hangs({"sleep", "30"}, 100);
    EXPECT_EQ(restartStep(hangs, noSleep), "ControlService");
    SystemDnsCacheService missing({"/no/such/flush"});
    EXPECT_EQ(restartStep(missing, noSleep), "ControlService");
    // Only the DNS cache service is known here; another name is refused even when there is no
    // command to run.
    EXPECT_EQ(none.stop("Other", 0, nullptr), platform::kServiceDoesNotExist);
}

// Takes the posted record; waits up to 10 s for it.
class Receiver : public RestartDnsCacheResultReceiver {
public:
    void post(std::unique_ptr<RestartDNSCacheServiceResult> result) override {
        // The worker thread posts while the test's thread waits, so received is touched only under
        // the mutex.
        std::lock_guard<std::mutex> guard(mutex);
        received = std::move(result);
        arrived.notify_all();
    }
    std::unique_ptr<RestartDNSCacheServiceResult> wait() {
        std::unique_lock<std::mutex> guard(mutex);
        // The predicate covers a record that was posted before the wait began, as well as wake-ups
        // without a record. After 10 s without one, received is still null and the caller gets
        // null.
        arrived.wait_for(guard, std::chrono::seconds(10), [this] { return received != nullptr; });
        return std::move(received);
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    std::unique_ptr<RestartDNSCacheServiceResult> received;
};

// Signals when the worker has let go of its context.
struct Token {
    // Set by the destructor, so the future becomes ready when the last shared_ptr to the token
    // goes. A token captured in a context's callback thus shows when the last copy of that context
    // is gone.
    std::promise<void> released;
    ~Token() { released.set_value(); }
};

// Runs one worker to its end: the posted record (null when none came).
std::unique_ptr<RestartDNSCacheServiceResult> runWorker(DnsCacheRestartContext context) {
    // Hides a token in the sleep callback, starts the worker and waits both for its record and for
    // the token's release.
    auto token = std::make_shared<Token>();
    std::future<void> released = token->released.get_future();
    // Kept to be called from the wrapper. It may be empty, as some tests set no sleep, which is
    // why the wrapper checks it.
    const std::function<void(unsigned)> sleep = context.sleep;
    context.sleep = [token, sleep](unsigned ms) {
        if (sleep)
            sleep(ms);
    };
    // From here only copies of the callback own the token.
    token.reset();
    auto receiver = std::make_shared<Receiver>();
    std::string error;
    EXPECT_TRUE(startRestartDnsCacheThread(receiver, error, context));
    EXPECT_EQ(error, "");
    // Drops this function's own copy of the token. Otherwise the future could not become ready and
    // the check below would fail after 10 s.
    context = DnsCacheRestartContext();
    std::unique_ptr<RestartDNSCacheServiceResult> result = receiver->wait();
    // The callbacks of the tests capture locals by reference, so the worker must have let go of
    // them before this function returns.
    EXPECT_EQ(released.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return result;
}

TEST(DnsCacheRestart, AdministratorRestartsTheServiceAndReloadsNetBios) {
    auto service = std::make_shared<ScriptedService>();
    bool reloaded = false;
    DnsCacheRestartContext context;
    context.isAdmin = true;
    // The test keeps its own reference, so it can look at the recorded calls once the worker is
    // done.
    context.services = service;
    context.reloadNetBios = [&] { reloaded = true; };
    context.sleep = [](unsigned) {};
    const std::unique_ptr<RestartDNSCacheServiceResult> result = runWorker(context);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->success);
    EXPECT_EQ(result->errorText, "");
    EXPECT_EQ(result->timeout, 30000);
    EXPECT_NE(result->threadId, 0u);
    EXPECT_GT(result->startTime, 0);
    EXPECT_GE(result->endTime, result->startTime);
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(service->calls.back(), "start Dnscache");
}

TEST(DnsCacheRestart, FailedRestartIsPostedWithItsMessage) {
    auto service = std::make_shared<ScriptedService>();
    service->stopResult = 5;
    bool reloaded = false;
    DnsCacheRestartContext context;
    context.isAdmin = true;
    context.services = service;
    context.reloadNetBios = [&] { reloaded = true; };
    const std::unique_ptr<RestartDNSCacheServiceResult> result = runWorker(context);
    ASSERT_NE(result, nullptr);
    EXPECT_FALSE(result->success);
    // rfind with position 0 looks only at the start of the text, so this checks that the message
    // begins with the code.
    EXPECT_EQ(result->errorText.rfind("5030126 ", 0), 0u) << result->errorText;
    EXPECT_NE(result->errorText.find("ControlService"), std::string::npos) << result->errorText;
    // The NetBIOS reload comes after a successful restart only.
    EXPECT_FALSE(reloaded);
}

TEST(DnsCacheRestart, WithoutRightsThePrivilegedServiceFlushes) {
    unsigned asked = 0;
    DnsCacheRestartContext context;
    // isAdmin stays at its default here and no service is given, so the callback is the way to the
    // flush. It must receive the same 30000 ms limit as the administrator's restart.
    context.flushThroughQuillon = [&](unsigned timeoutMs) {
        asked = timeoutMs;
        return true;
    };
    std::unique_ptr<RestartDNSCacheServiceResult> result = runWorker(context);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->success);
    EXPECT_EQ(asked, 30000u);

    context.flushThroughQuillon = [](unsigned) { return false; };
    // The context can be used again because runWorker takes it by value and wraps only its own
    // copy.
    result = runWorker(context);
    ASSERT_NE(result, nullptr);
    EXPECT_FALSE(result->success);
    EXPECT_NE(result->errorText.find("5030126"), std::string::npos);

    // An empty callback must lead to a posted failure, not to a call through it.
    context.flushThroughQuillon = nullptr; // no privileged service at all
    result = runWorker(context);
    ASSERT_NE(result, nullptr);
    EXPECT_FALSE(result->success);
}

TEST(DnsCacheRestart, RecordWithoutReceiverIsDroppedByTheWorker) {
    auto token = std::make_shared<Token>();
    std::future<void> released = token->released.get_future();
    DnsCacheRestartContext context;
    // The token sits in the flush callback, since there is no record here whose arrival could show
    // that the worker has finished.
    context.flushThroughQuillon = [token](unsigned) { return true; };
    token.reset();
    std::string error;
    auto gone = std::make_shared<Receiver>();
    const std::weak_ptr<RestartDnsCacheResultReceiver> target = gone;
    // The last owner goes before the thread starts, so the worker finds an expired target when it
    // wants to post.
    gone.reset();
    ASSERT_TRUE(startRestartDnsCacheThread(target, error, context));
    // The worker's copy is now the last one, and the token's release shows that it ended without a
    // receiver.
    context = DnsCacheRestartContext();
    EXPECT_EQ(released.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(DnsCacheRestart, NoThreadNoRestart) {
    // A null factory makes starting a thread impossible. The call returns the factory that was in
    // place, which has to be put back at the end because the setting is shared by the whole
    // process.
    const Reference<zo::soft::IThreadFactory> previous =
        setThreadFactory(Reference<zo::soft::IThreadFactory>());
    std::string error;
    EXPECT_FALSE(startRestartDnsCacheThread({}, error));
    // Failure to start is told through the return value and the error text; the text must begin
    // with this sentence, and the details after it are left open.
    EXPECT_EQ(error.rfind("Failed to launch restart DNSCache thread. Details: ", 0), 0u) << error;
    setThreadFactory(previous);
}

} // namespace
