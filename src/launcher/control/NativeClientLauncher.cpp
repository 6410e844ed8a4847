/*
 * Starts the check program, decides whether it counts as running, and later ends and collects it.
 * Two events link it to the serving thread: settled releases isProgramSocket() once the pid is
 * known or no start will come, and connected cuts the grace wait short. clientLock guards the
 * launched flag and the process; the pid is atomic because the peer check reads it while a launch
 * still holds that lock.
 */
#include "launcher/control/NativeClientLauncher.h"

#include "base/log/Logger.h"
#include "launcher/protocol/ProgramPeer.h"
#include "platform/net/SocketPoll.h"

#include <signal.h>

#include <algorithm>
#include <vector>

// A grace of 30000 ms is cut to 20000; the default 1000 stays.
NativeClientLauncher::NativeClientLauncher(std::chrono::milliseconds grace)
    : grace(std::min(grace, kLongestWait)) {}

bool NativeClientLauncher::isLaunched() const {
    const std::lock_guard<std::mutex> lock(clientLock);
    return launched;
}

void NativeClientLauncher::clearLaunched() {
    const std::lock_guard<std::mutex> lock(clientLock);
    launched = false;
}

bool NativeClientLauncher::launchNativeClient(const std::string& program, int listeningPort) {
    const std::lock_guard<std::mutex> lock(clientLock);
    if (launched) {
        LOG_INFO("Probex loader client already running");
        return true;
    }
    std::vector<std::string> arguments{program};
    if (listeningPort > 0)
        arguments.push_back("-port=" + std::to_string(listeningPort));
    const std::string shown = arguments.size() > 1 ? arguments[1] : std::string();
    std::unique_ptr<platform::SpawnedProcess> started = platform::SpawnedProcess::start(arguments);
    bool running = false;
    if (started)
        pid = started->processId();
    // Must follow the pid and precede the wait below: the peer check needs the pid to accept the
    // connection that ends this wait. After a failed start it is signalled too, and the check
    // finds pid 0 and refuses at once.
    settled.signal();
    if (started) {
        std::vector<bool> ready;
        uint32_t error = 0;
        const platform::WaitResult waited = platform::waitAnyReadable(
            {started->handle()}, ready, static_cast<int>(grace.count()), &connected, error);
        // A program that connected and ended at once has still run.
        running = waited == platform::WaitResult::TimedOut || waited == platform::WaitResult::Woken ||
                  connected.isSignalled();
        // Kept even when the program ended too soon, so that endProgram() still collects it.
        process = std::move(started);
    }
    if (!running) {
        LOG_INFO("Probex loader: launch %s %s failed", program.c_str(), shown.c_str());
        return false;
    }
    LOG_INFO("Probex loader: launch %s %s successful", program.c_str(), shown.c_str());
    launched = true;
    return true;
}

bool NativeClientLauncher::isProgramSocket(int socket) const {
    settled.wait(kLongestWait.count());
    const int program = pid.load();
    return program > 0 && socketPeerIsProcess(socket, program);
}

void NativeClientLauncher::endProgram(std::chrono::milliseconds patience) {
    std::unique_ptr<platform::SpawnedProcess> ending;
    {
        const std::lock_guard<std::mutex> lock(clientLock);
        // Taking the process out under the lock lets only one caller end it and keeps the lock
        // free during the waits below.
        ending = std::move(process);
    }
    if (!ending)
        return;
    constexpr int kTerminateMs = 2000;
    // Until it is collected the pid cannot name another process, so the signals reach ours.
    if (ending->collect(static_cast<int>(patience.count()), nullptr))
        return;
    ::kill(ending->processId(), SIGTERM);
    if (ending->collect(kTerminateMs, nullptr))
        return;
    ::kill(ending->processId(), SIGKILL);
    ending->collect(-1, nullptr);
}
