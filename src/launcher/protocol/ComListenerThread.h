#pragma once

#include "base/threads/Thread.h"
#include "platform/net/EventWaker.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// Serves the endpoint-check program on a thread of its own: accepts connections on the launcher's
// listening socket until one passes the peer check (every other is closed at once) or the accept
// deadline passes, then answers the program's requests for the policy, the challenge and the user
// agent and relays its scan results: prefix and body, undecoded (the receiver splits first, then
// decodes). Serving ends with a type 0 frame, a failed or refused frame, or stop(). The thread is
// the only one that reads or writes the program's socket, and closes it when it ends; stop() wakes
// it through an eventfd and never closes a socket under it.
class ComListenerThread : public Thread {
public:
    using ResultCallback = std::function<bool(const char* text)>;
    // True when the accepted socket's other end belongs to the started program.
    using PeerCheck = std::function<bool(int socket)>;
    // Without a result callback: hands the result to the Access Point; 0 when it took it.
    using ResultPoster = std::function<int(const std::string& text)>;

    // The listening socket stays the caller's.
    explicit ComListenerThread(int listeningSocket);

    void setPolicy(const std::string& text) { policy = text; }
    void setChallenge(const std::string& text) { challenge = text; }
    void setUserAgent(const std::string& text) { userAgent = text; }
    // 1 (Probex) selects the prefix "authmech=Probex&do=login&", any other "authmech=Purgex&do=login&".
    void setZarType(int type) { zarType = type; }
    void setResultCallback(ResultCallback callback) { resultCallback = std::move(callback); }
    void setResultPoster(ResultPoster poster) { resultPoster = std::move(poster); }
    void setPeerCheck(PeerCheck check) { peerCheck = std::move(check); }
    // Called when a result was refused (by the callback or the Access Point): message box 20007.
    void setResultRefused(std::function<void()> handler) { resultRefused = std::move(handler); }
    // Called on the thread once the program's connection passed the peer check.
    void setProgramConnected(std::function<void()> handler) { programConnected = std::move(handler); }
    void setAcceptTimeout(std::chrono::milliseconds timeout) { acceptTimeout = timeout; }

    void run() override;

    // Ends serving from any thread; with tellProgram the thread first sends the program
    // LAUNCHER_MSG_SHUTDOWN ("shutdown") when it has a connection. Join afterwards.
    void stop(bool tellProgram);
    // Connections closed because they failed the peer check (read after join).
    int refusedConnections() const { return refused; }

private:
    // Returns when serving ends; the socket stays open for the caller to close.
    void serve(int program);
    void relay(const std::string& body);
    int acceptProgram();

    int listeningSocket;
    std::string policy;
    std::string challenge;
    std::string userAgent;
    int zarType = 1;
    ResultCallback resultCallback;
    ResultPoster resultPoster;
    PeerCheck peerCheck;
    std::function<void()> resultRefused;
    std::function<void()> programConnected;
    std::chrono::milliseconds acceptTimeout{20000};
    platform::EventWaker waker;
    std::atomic<bool> tellProgram{false};
    int refused = 0;
};
