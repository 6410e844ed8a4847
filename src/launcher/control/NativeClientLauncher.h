#pragma once

#include "platform/net/EventWaker.h"
#include "platform/process/SpawnedProcess.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

// Starts the verified check program once per launcher run: {program, "-port=<listening port>"}
// (just {program} without a port), and waits as WaitForInputIdle would: the program counts as
// started once it has connected, or when it still runs after the grace period (at most 20000 ms);
// one that ends before either does not.
class NativeClientLauncher {
public:
    static constexpr std::chrono::milliseconds kLongestWait{20000};

    explicit NativeClientLauncher(std::chrono::milliseconds grace = std::chrono::milliseconds(1000));

    // True when the program runs: started now, or by an earlier call of this run. program is the
    // path of the program just unpacked from the verified archive.
    bool launchNativeClient(const std::string& program, int listeningPort);

    // For the serving thread, once the program's connection was accepted (any thread).
    void programConnected() { connected.signal(); }
    bool hasConnected() const { return connected.isSignalled(); }
    // No launch will come (any thread): a waiting peer check gives up.
    void abandon() { settled.signal(); }
    // For the serving thread's peer check: true when the other end of socket is the started
    // program. A connection that comes while the program is being started waits for its pid.
    bool isProgramSocket(int socket) const;
    // Makes sure the started program is gone and collected, never left a zombie: it may end by
    // itself for up to patience (after the shutdown message), then it is terminated.
    void endProgram(std::chrono::milliseconds patience);
    // The started program's pid, 0 before: the serving thread serves only its connection.
    int programId() const { return pid.load(); }
    bool isLaunched() const;
    // Forgets the start (the program was told to shut down).
    void clearLaunched();

private:
    std::chrono::milliseconds grace;
    platform::EventWaker connected;
    // Signalled once the pid is known or no program will be started.
    platform::EventWaker settled;
    mutable std::mutex clientLock;
    bool launched = false;
    std::unique_ptr<platform::SpawnedProcess> process;
    std::atomic<int> pid{0};
};
