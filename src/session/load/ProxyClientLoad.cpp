/*
 * Runs one configuration load from claim to result. Both entry points pack their arguments into a
 * LoadRequest and go through load(), which takes the single load slot, opens the progress window,
 * fetches and builds, then records the use and synchronises settings. The slot is loadRunning:
 * claimLoad takes it, and RunningLoad gives it back on every exit and wakes the waiters. The
 * window is published under progressLock for other callers and withdrawn before it closes.
 */
#include "session/hub/ProxyClient.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/objects/Reference.h"
#include "session/SessionErrors.h"
#include "session/fetch/ConfigurationFetcher.h"
#include "session/load/LoadProgressWindow.h"
#include "session/load/LoadRequest.h"

namespace {

// The result of a load that the application's closing ended during a login prompt.
constexpr uint32_t kLoadAbandoned = 0xFFFFFFFF;

// Clears the flag of the running load however the load ends, and wakes those waiting for their turn.
class RunningLoad {
public:
    RunningLoad(std::atomic<bool>& running, std::function<void()> ended)
        : running(running), ended(std::move(ended)) {}
    ~RunningLoad() {
        // The flag falls before the wake, because a woken waiter tests it and would otherwise go
        // back to sleep.
        running = false;
        ended();
    }
    RunningLoad(const RunningLoad&) = delete;
    RunningLoad& operator=(const RunningLoad&) = delete;

private:
    std::atomic<bool>& running;
    std::function<void()> ended;
};

// A null host or name becomes an empty string. The other pointers are kept as given, so what they
// point to must stay valid until the load returns.
LoadRequest makeRequest(const char* host, uint16_t port, const char* configurationName,
                        std::string* redirectUrl, std::string* redirectTarget, const char* cookies,
                        const char* exceptAddresses, bool fromUserInterface) {
    LoadRequest request;
    request.host = host != nullptr ? host : "";
    request.port = port;
    request.name = configurationName != nullptr ? configurationName : "";
    request.redirectUrl = redirectUrl;
    request.redirectTarget = redirectTarget;
    request.cookies = cookies;
    request.exceptAddresses = exceptAddresses;
    request.fromUserInterface = fromUserInterface;
    return request;
}

} // namespace

uint32_t ProxyClient::loadConfiguration(const char* host, uint16_t port, const char* configurationName,
                                        std::string* redirectUrl, std::string* redirectTarget,
                                        const char* cookies, const char* exceptAddresses,
                                        bool fromUserInterface) {
    LoadRequest request = makeRequest(host, port, configurationName, redirectUrl, redirectTarget, cookies,
                                      exceptAddresses, fromUserInterface);
    // Without a stop function there is no waiting: a load already running makes claimLoad throw
    // kLoadRunning at once.
    return load(request, nullptr);
}

uint32_t ProxyClient::loadConfigurationInTurn(const std::function<bool()>& stop, const char* host,
                                              uint16_t port, const char* configurationName,
                                              std::string* redirectUrl, std::string* redirectTarget,
                                              const char* cookies, const char* exceptAddresses,
                                              bool fromUserInterface) {
    LoadRequest request = makeRequest(host, port, configurationName, redirectUrl, redirectTarget, cookies,
                                      exceptAddresses, fromUserInterface);
    return load(request, &stop);
}

void ProxyClient::claimLoad(const std::string& name, const std::function<bool()>* stop) {
    // The test and the claim are one step, so two loads starting together cannot both pass.
    while (loadRunning.exchange(true)) {
        if (stop == nullptr) {
            LOG_DEBUG("Load configuration is in progress.");
            throw Ezo(session::kLoadRunning);
        }
        LOG_INFO("Another load runs; %s waits for its turn", name.c_str());
        // Being woken is not yet a claim: several waiters may wake together, and the exchange in
        // the loop condition lets one through while the others wait again.
        waitForLoadTurn(*stop);
        if ((*stop)())
            throw Ezo(session::kLoadRunning);
    }
}

uint32_t ProxyClient::load(LoadRequest& request, const std::function<bool()>* stop) {
    // A server already set is kept, so a later load from another Access Point does not replace it.
    if (services.getAutoUpdateServer().empty())
        services.setAutoUpdateServer(request.host.c_str(), request.port);

    claimLoad(request.name, stop);
    // Declared before the progress window and therefore destroyed after it: the next load cannot
    // take the slot until this load's window is closed.
    RunningLoad running(loadRunning, [this] { wakeLoadWaiters(); });

    LoadProgressWindow progress(*services.app);
    request.progress = &progress;
    publishProgressDialog(progress.window());
    uint32_t handle = 0;
    try {
        Reference<ConfigurationFetcher> fetcher = new ConfigurationFetcher(services.app, progress.window());
        fetcher->setAlertListener(this);
        fetcher->setAuthListener(this);
        fetcher->setClientCertListener(this);
        handle = fetchAndBuild(*fetcher, request);
    } catch (const Ezo& error) {
        // Withdrawn before the close: taking progressLock waits out a withProgressDialog call that
        // still uses the window.
        publishProgressDialog(nullptr);
        progress.close();
        // Code 0 stands for a load given up because the application exits, so it becomes a return
        // value instead of an error for the caller.
        if (error.getCode() == 0) {
            LOG_DEBUG("Ambrel exited, while re-auth dialog and progress dialog shown");
            return kLoadAbandoned;
        }
        throw Ezo(error);
    } catch (...) {
        publishProgressDialog(nullptr);
        // The window is closed by its destructor as the exception leaves.
        throw;
    }
    publishProgressDialog(nullptr);
    progress.close();

    recordInHistory(handle, request);
    syncAfterLoad(request);
    return handle;
}

void ProxyClient::waitForLoadTurn(const std::function<bool()>& stop) {
    std::unique_lock<std::mutex> guard(loadTurnLock);
    // The stop function runs with loadTurnLock held, so it must not call wakeLoadWaiters itself.
    // The wait has no timeout: whoever makes stop true has to wake the waiters afterwards.
    loadTurn.wait(guard, [this, &stop] { return !loadRunning.load() || stop(); });
}

void ProxyClient::wakeLoadWaiters() {
    // Under the lock, so a waiter between its test and its wait cannot miss it.
    std::lock_guard<std::mutex> guard(loadTurnLock);
    loadTurn.notify_all();
}

void ProxyClient::publishProgressDialog(LoadProgressView* window) {
    std::lock_guard<std::mutex> guard(progressLock);
    progressDialog = window;
}

// Runs use with progressLock held, so the window cannot be withdrawn meanwhile. For the same
// reason use must not publish a dialog or call this again, and a long use delays the end of the
// load. Without a published window it returns false and use is not called.
bool ProxyClient::withProgressDialog(const std::function<void(LoadProgressView&)>& use) {
    std::lock_guard<std::mutex> guard(progressLock);
    LoadProgressView* window = progressDialog;
    if (window == nullptr)
        return false;
    use(*window);
    return true;
}
