#pragma once

#include "base/objects/Reference.h"
#include "launcher/LauncherRequestSender.h"
#include "launcher/control/LauncherListener.h"
#include "launcher/control/LauncherMessageBox.h"
#include "launcher/control/NativeClientLauncher.h"
#include "launcher/control/ProgramSource.h"
#include "launcher/protocol/ComListenerThread.h"
#include "platform/net/EventWaker.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// What InitInstance makes for one check and ExitInstance ends: the listener, its serving thread,
// the started program and the HTTP fallback's result. Boxes are shown with no lock held.
class LauncherRun {
public:
    // What the program is given and where a result goes without a callback.
    struct Texts {
        std::string host;
        uint16_t port = 0;
        std::string protocol;
        std::string policy;
        std::string challenge;
        std::string userAgent;
        int zarType = 0;
    };
    struct Options {
        uint16_t firstPort = LauncherListener::kFirstPort;
        uint16_t lastPort = LauncherListener::kLastPort;
        // Started means connected, or still running after this.
        std::chrono::milliseconds grace{1000};
        // How long the serving thread accepts connections (the session waits 180000 ms for a result).
        std::chrono::milliseconds acceptTimeout{180000};
        // How long a connected program told to shut down may take to end before it is terminated.
        std::chrono::milliseconds shutdownPatience{5000};
        // Sends the result posted without a callback.
        LauncherRequestSender postSender = sendLauncherRequestOnce;
    };

    LauncherRun(const LauncherMessageBox& box, ProgramSource source, const Options& options);
    ~LauncherRun();
    LauncherRun(const LauncherRun&) = delete;
    LauncherRun& operator=(const LauncherRun&) = delete;

    // Opens the listener (box 20006 when no port can be had) and starts its serving thread, once
    // per run; the listening port, or -1.
    int startLauncher(const Texts& texts, const std::function<bool(const char*)>& callback);
    // Starts the verified program of clientName with the listener's port; true when it runs.
    bool launchNativeClient(const std::string& clientName, const std::string& host, uint16_t port,
                            const std::string& protocol);
    // Tells a started program to shut down, ends the serving thread, closes the listener and
    // collects the program.
    void shutdownLauncher();

    // What the Access Point answered to a result posted without a callback ("reload" or a
    // Location), "" before.
    std::string resultText();
    const platform::EventWaker& resultEvent() const { return resultArrived; }
    int programId() const { return client.programId(); }

private:
    int postResult(const Texts& texts, const std::string& text);

    const LauncherMessageBox& box;
    ProgramSource source;
    Options options;
    NativeClientLauncher client;

    std::mutex listenerLock;
    bool listenerStarted = false;
    LauncherListener listener;
    Reference<ComListenerThread> serving;

    std::mutex resultLock;
    std::string result;
    platform::EventWaker resultArrived;
};
