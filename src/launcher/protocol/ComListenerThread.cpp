/*
 * Serves the started program over one accepted connection, on a thread of its own. run takes the
 * connection, answers requests for the policy, challenge and user agent, passes scan results on
 * and closes the connection at the end. stop signals the waker that the waits are given and can
 * ask for a shutdown message, which goes out only after serve has returned. The texts, callbacks
 * and peerCheck are used on this thread, so they must be set before it starts.
 */
#include "launcher/protocol/ComListenerThread.h"

#include "base/log/Logger.h"
#include "launcher/protocol/LauncherMessage.h"
#include "launcher/protocol/LauncherMessageTypes.h"
#include "platform/net/Socket.h"

ComListenerThread::ComListenerThread(int listeningSocket) : listeningSocket(listeningSocket) {}

// tellProgram is set before the signal, so that the woken thread finds it set when it looks after
// serve.
void ComListenerThread::stop(bool tell) {
    if (tell)
        tellProgram = true;
    waker.signal();
}

int ComListenerThread::acceptProgram() {
    // One deadline covers all tries, so refused or dropped connections do not lengthen the wait: 4
    // s into a limit of 10 s, the next try gets 6 s.
    const auto deadline = std::chrono::steady_clock::now() + acceptTimeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0)
            return platform::kInvalidSocket;
        uint32_t error = 0;
        const int socket =
            platform::acceptConnection(listeningSocket, static_cast<int>(left.count()), &waker, error);
        if (socket == platform::kInvalidSocket) {
            // A connection that went before it was taken leaves the listener as it was.
            if (error == 10053 || error == 10054)
                continue;
            return platform::kInvalidSocket;
        }
        // Without a peerCheck the first connection is taken.
        if (!peerCheck || peerCheck(socket))
            return socket;
        // Any local process can connect: only the started program is served.
        LOG_INFO("Probex loader: closed a connection from a process other than the check program");
        ++refused;
        platform::closeSocket(socket);
    }
}

void ComListenerThread::run() {
    setName("ComListenerThread");
    const int program = acceptProgram();
    if (program == platform::kInvalidSocket)
        return;
    if (programConnected)
        programConnected();
    serve(program);
    if (tellProgram) {
        sendLauncherMessage(program, LAUNCHER_MSG_SHUTDOWN, "shutdown");
        LOG_TRACE("Probex shutdown message is sent.");
    }
    platform::closeSocket(program);
}

void ComListenerThread::serve(int program) {
    for (;;) {
        std::string body;
        uint16_t type = 0;
        uint32_t length = 0;
        // Any result but 0 ends the service, just as the end message does.
        const int received = receiveLauncherMessage(program, &waker, body, type, length);
        if (received != 0 || type == LAUNCHER_MSG_END)
            return;
        switch (type) {
        case LAUNCHER_MSG_POLICY_REQUEST:
            sendLauncherMessage(program, LAUNCHER_MSG_POLICY, policy);
            LOG_TRACE("Probex policy message sent.");
            break;
        case LAUNCHER_MSG_CHALLENGE_REQUEST:
            sendLauncherMessage(program, LAUNCHER_MSG_CHALLENGE, challenge);
            LOG_TRACE("Probex challenge message sent.");
            break;
        case LAUNCHER_MSG_USER_AGENT_REQUEST:
            sendLauncherMessage(program, LAUNCHER_MSG_USER_AGENT, userAgent);
            LOG_TRACE("Probex user agent message sent.");
            break;
        case LAUNCHER_MSG_SCAN_RESULT:
        case LAUNCHER_MSG_SCAN_RESULT_ALT:
            relay(body);
            break;
        // A message of another type is skipped and the connection stays open.
        default:
            break;
        }
    }
}

// Puts the login fields in front of the program's own text: with zarType 1 a body of r=1 becomes
// authmech=Probex&do=login&r=1, and any other zarType gets the second prefix.
void ComListenerThread::relay(const std::string& body) {
    const std::string text =
        (zarType == 1 ? "authmech=Probex&do=login&" : "authmech=Purgex&do=login&") + body;
    bool taken = false;
    // The poster is used only when there is no callback, so a refusal by the callback is not
    // followed by a post. The callback reports success with true, the poster with 0. With neither
    // set, the result counts as refused.
    if (resultCallback)
        taken = resultCallback(text.c_str());
    else if (resultPoster)
        taken = resultPoster(text) == 0;
    if (!taken && resultRefused)
        resultRefused();
}
