/*
 * Runs one check from listener to cleanup. startLauncher() opens the local port and starts the
 * thread that serves it, launchNativeClient() starts the program with that port, and
 * shutdownLauncher() takes both down. The serving thread calls back into this object to check the
 * peer, note the connection and post a result, so it has to be joined before the members it uses
 * go away. listenerLock guards the listener and the thread reference, resultLock the posted
 * answer; neither is held while a box is shown or the thread is joined.
 */
#include "launcher/control/LauncherRun.h"

#include "base/log/Logger.h"
#include "launcher/LauncherStrings.h"
#include "launcher/control/ClientName.h"
#include "launcher/protocol/PostScanResult.h"
#include "platform/net/Socket.h"

// box is kept as a reference, so it must outlive the run.
LauncherRun::LauncherRun(const LauncherMessageBox& box, ProgramSource source, const Options& options)
    : box(box), source(std::move(source)), options(options), client(options.grace) {}

LauncherRun::~LauncherRun() {
    shutdownLauncher();
}

// A repeated call skips the setup and returns the port of the first one, or -1 if that one failed;
// only shutdownLauncher() makes a new attempt possible.
int LauncherRun::startLauncher(const Texts& texts, const std::function<bool(const char*)>& callback) {
    bool noPort = false;
    {
        const std::lock_guard<std::mutex> lock(listenerLock);
        if (!listenerStarted) {
            listenerStarted = true;
            listener = LauncherListener::open(options.firstPort, options.lastPort);
            noPort = listener.port < 0;
            // Without a listener there is nothing to serve: no thread is started.
            if (!noPort) {
                serving = Reference<ComListenerThread>(new ComListenerThread(listener.socket));
                // The settings and callbacks are all in place before start(), so the thread does
                // not run with half of them.
                serving->setPolicy(texts.policy);
                serving->setChallenge(texts.challenge);
                serving->setUserAgent(texts.userAgent);
                serving->setZarType(texts.zarType);
                serving->setAcceptTimeout(options.acceptTimeout);
                // With a callback the result goes there; otherwise postResult() sends it to the
                // host in texts, captured by value because the caller's object may be gone by
                // then.
                if (callback)
                    serving->setResultCallback(callback);
                else
                    serving->setResultPoster(
                        [this, texts](const std::string& text) { return postResult(texts, text); });
                serving->setPeerCheck([this](int socket) { return client.isProgramSocket(socket); });
                serving->setProgramConnected([this] { client.programConnected(); });
                serving->setResultRefused([this] { box.show(launcher::kStringResultNotSent); });
                if (!serving->start()) {
                    LOG_ERROR("Probex loader: the listener thread could not be started");
                    serving = Reference<ComListenerThread>();
                }
            }
        }
    }
    // Shown after the lock is released, so an open box does not hold up a launch or shutdown that
    // needs listenerLock.
    if (noPort)
        box.show(launcher::kStringBindFailed);
    const std::lock_guard<std::mutex> lock(listenerLock);
    return serving && listener.port >= 1 ? listener.port : -1;
}

bool LauncherRun::launchNativeClient(const std::string& clientName, const std::string& host, uint16_t port,
                                     const std::string& protocol) {
    if (client.isLaunched()) {
        LOG_INFO("Probex loader client already running");
        return true;
    }
    PreparedProgram prepared;
    // The name is checked before source sees it, and a bad one takes the same path as a failed
    // preparation: a box, then false.
    if (!isValidClientName(clientName)) {
        LOG_INFO("Probex loader: no valid client name, nothing to download");
        prepared.error = launcher::kStringChecksumFetchFailed;
    } else {
        prepared = source(clientName, host, port, protocol);
    }
    if (prepared.error != 0) {
        // Releases a peer check that waits for a pid before the box opens, since this launch will
        // start nothing.
        client.abandon();
        box.show(prepared.error);
        return false;
    }
    LOG_INFO("Probex loader: Download %s://%s:%d%sProbexWindows.exe from  successful", protocol.c_str(),
             host.c_str(), port, "/zo/");
    int listeningPort = -1;
    {
        const std::lock_guard<std::mutex> lock(listenerLock);
        listeningPort = listener.port;
    }
    return client.launchNativeClient(prepared.program, listeningPort);
}

void LauncherRun::shutdownLauncher() {
    LOG_TRACE("Probex shutting down launcher start.");
    // Read before clearLaunched() resets it, because it decides whether the thread is asked to
    // send the shutdown message.
    const bool tell = client.isLaunched();
    if (tell) {
        client.clearLaunched();
        LOG_TRACE("Probex native client is shut down.");
    }
    // A peer check waiting for a start that will not come gives up.
    client.abandon();
    // The thread and socket move to locals and the members are reset under the lock, so a second
    // call, such as the destructor's, finds nothing left to stop or close.
    Reference<ComListenerThread> thread;
    int socket = platform::kInvalidSocket;
    bool wasStarted = false;
    {
        const std::lock_guard<std::mutex> lock(listenerLock);
        wasStarted = listenerStarted;
        thread = serving;
        socket = listener.socket;
        serving = Reference<ComListenerThread>();
        listener = LauncherListener();
        listenerStarted = false;
    }
    // The thread sends the shutdown message itself: it alone writes the program's socket.
    if (thread) {
        thread->stop(tell);
        thread->join();
    }
    // Closed only after the join: a descriptor number closed earlier could be reused while the
    // thread still works with it.
    if (socket != platform::kInvalidSocket)
        platform::closeSocket(socket);
    // A program that never connected cannot have received the shutdown message, so it gets 0 ms to
    // end by itself instead of the default 5000.
    client.endProgram(client.hasConnected() ? options.shutdownPatience : std::chrono::milliseconds(0));
    if (wasStarted)
        LOG_TRACE("Probex listening socket and client socket is closed");
    LOG_TRACE("Probex Exiting shutdown method.");
}

std::string LauncherRun::resultText() {
    const std::lock_guard<std::mutex> lock(resultLock);
    return result;
}

int LauncherRun::postResult(const Texts& texts, const std::string& text) {
    std::string answer;
    const int posted =
        postScanResult(texts.host, texts.port, texts.protocol, text, answer, options.postSender);
    // The answer is stored before the event is signalled, so a woken waiter finds it in
    // resultText(). A failed post leaves both untouched.
    if (posted == 0) {
        const std::lock_guard<std::mutex> lock(resultLock);
        result = answer;
        resultArrived.signal();
    }
    return posted;
}
