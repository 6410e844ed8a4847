/*
 * Runs the loader on the calling thread and lets another thread stop it. Starting fills the
 * acceptor's actions with calls back into the client, then opens and serves until that returns or
 * throws. Stopping raises the shared signal, wakes loads that wait their turn, and waits a limited
 * time for the done event that the loader sets at its end.
 */
#include "base/ezo/Ezo.h"
#include "base/ezo/ResourceStrings.h"
#include "base/log/Logger.h"
#include "base/threads/ScopedLock.h"
#include "platform/files/Paths.h"
#include "session/hub/ProxyClient.h"
#include "session/loader/LoaderAcceptor.h"
#include "session/loader/LoaderLoadRequest.h"
#include "session/loader/LoaderPortFile.h"
#include "session/loader/LoaderProtocol.h"

#include <exception>
#include <stdexcept>

namespace {

constexpr unsigned kLoaderIdleTooltip = 48058;

} // namespace

void ProxyClient::startLoaderAcceptor() {
    LoaderSettings settings;
    try {
        settings.portFile = platform::Paths::privateTempFolder() + "/" + loader::kPortFileName;
    } catch (const std::runtime_error& error) {
        // portFile stays empty after this failure, so the loader still starts but writes no port
        // file.
        LOG_ERROR("Loader: no private runtime folder for the port file: %s", error.what());
    }
    startLoaderAcceptor(settings);
}

void ProxyClient::startLoaderAcceptor(const LoaderSettings& settings) {
    // This copy of the shared pointer keeps the signal alive up to markDone, and the load action
    // holds another for its stop check.
    const std::shared_ptr<LoaderStopSignal> signal = loaderSignal;
    if (!signal->begin())
        return;
    LoaderActions actions;
    actions.load = [this, signal](const LoaderLoadRequest& request, std::string& redirectUrl,
                                  std::string& redirectTarget) {
        loadedThroughLoader = true;
        // A link handed over while another load runs (the program's own link in its first
        // seconds, or the user's) waits for its turn rather than being dropped; requests that
        // come meanwhile wait in the sockets' queues.
        const uint32_t handle =
            loadConfigurationInTurn([&signal] { return signal->stopRequested(); }, request.host.c_str(),
                                    request.port, request.name.c_str(), &redirectUrl, &redirectTarget,
                                    request.hasCookies ? request.cookies.c_str() : nullptr, nullptr, false);
        // An abandoned load is not announced; its code still goes back to the acceptor as the
        // result.
        if (handle != loader::kLoadAbandoned && handedOverLoaded)
            handedOverLoaded(request.host, request.port, request.name);
        return handle;
    };
    actions.unload = [this](uint32_t handle) { unloadConfiguration(handle); };
    actions.alert = [this](const Ezo& error) { onAlert(error); };
    actions.loadFailed = [this] {
        // The list is examined under its lock, but the callback runs after the lock is released,
        // so it may take listLock itself.
        bool none = false;
        {
            ScopedLock guard(&listLock);
            none = configurations.empty();
        }
        if (none && lastUnloadCallback)
            lastUnloadCallback(this);
    };
    actions.listening = [this] { setTrayTooltip(FormatResourceString(kLoaderIdleTooltip).c_str()); };
    try {
        // The acceptor lives inside the try block, so it is destroyed before markDone whether
        // serving ends normally or by an exception. The handlers below keep both kinds of error
        // from skipping markDone, which would leave the stopping thread waiting out its whole time
        // limit.
        LoaderAcceptor acceptor(settings, actions, signal);
        acceptor.open();
        acceptor.serve();
    } catch (const Ezo& error) {
        onAlert(error);
    } catch (const std::exception& error) {
        LOG_ERROR("Loader: %s", error.what());
    }
    // The last use of anything shared with the thread that stops this one.
    signal->markDone();
}

bool ProxyClient::stopLoaderAcceptor(uint32_t waitMs) {
    // If the loader never began there is nothing to wait for, and the state left behind makes a
    // later begin fail.
    if (!loaderSignal->requestStop())
        return true;
    // Has to follow requestStop: a woken load checks stopRequested, and would go back to waiting
    // if the flag were not set yet.
    wakeLoadWaiters();
    if (loaderSignal->waitDone(waitMs))
        return true;
    LOG_WARNING("Loader: still serving a request after %u ms", static_cast<unsigned>(waitMs));
    return false;
}
