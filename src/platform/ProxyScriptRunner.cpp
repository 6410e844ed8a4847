/*
 * Evaluates a proxy script in a forked child while the parent answers the child's questions over a
 * socket pair. findProxyForUrl starts the child and serve loops on the parent's end, handing each
 * request to answerRequest, until an answer, a failure or the deadline. The callbacks therefore
 * run in the parent, and the child is killed and reaped before the call returns.
 */
#include "platform/ProxyScriptRunner.h"

#include "platform/Clock.h"
#include "platform/ProxyScriptEngine.h"
#include "platform/ProxyScriptMessages.h"
#include "platform/Socket.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

namespace {

// Waits for a datagram until the deadline; false on time-out or error.
bool readableBefore(int socket, long long deadline) {
    // One deadline covers the whole exchange: with a deadline of 5000 and the clock at 4200 this
    // wait gets 800 ms, and from 5000 on it fails without waiting.
    const long long left = deadline - Clock::current().monotonicMilliseconds();
    uint32_t error = 0;
    return left > 0 && waitReadable(socket, static_cast<int>(left), nullptr, error) == WaitResult::Ready;
}

std::string reply(bool ok, const std::string& text = "") {
    return ok ? "1" + text : "0";
}

} // namespace

ProxyScriptRunner::ProxyScriptRunner(ProxyScriptCallbacks& callbacks, int timeLimitMs)
    : callbacks(callbacks), timeLimitMs(timeLimitMs) {}

bool ProxyScriptRunner::findProxyForUrl(const std::string& script, const std::string& url,
                                        const std::string& host, std::string& answer) {
    answer.clear();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    const long long deadline = Clock::current().monotonicMilliseconds() + timeLimitMs;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pair[0]);
        ::_exit(runProxyScriptChild(pair[1], script, url, host));
    }
    ::close(pair[1]);
    const bool answered = pid > 0 && serve(pair[0], deadline, answer);
    ::close(pair[0]);
    // After a failed fork pid is -1, and kill(-1) would signal every process this one may signal.
    if (pid > 0) {
        // Whether it answered, failed or hangs: it has nothing more to do.
        ::kill(pid, SIGKILL);
        int status = 0;
        // A signal can interrupt the wait; giving up then would leave the child a zombie.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // serve may have stored a text that it then refused for its length or a NUL byte.
    if (!answered)
        answer.clear();
    return answered;
}

bool ProxyScriptRunner::serve(int socket, long long deadline, std::string& answer) {
    for (;;) {
        std::string message;
        if (!readableBefore(socket, deadline) || !proxyscript::receive(socket, message))
            return false;
        if (message[0] == proxyscript::kAnswer) {
            answer = message.substr(1);
            return answer.size() <= kAnswerLimit && answer.find('\0') == std::string::npos;
        }
        if (message[0] == proxyscript::kFailed || !proxyscript::send(socket, answerRequest(message)))
            return false;
    }
}

// A malformed request is answered "0" and does not end the exchange. Each case tests the argument
// count before it indexes the list. reply takes the address by reference, so it sees what the
// callback wrote during the same call.
std::string ProxyScriptRunner::answerRequest(const std::string& request) {
    std::vector<std::string> arguments;
    if (!proxyscript::arguments(request, arguments))
        return reply(false);
    std::string address;
    switch (request[0]) {
    case proxyscript::kResolve:
        return reply(arguments.size() == 1 && callbacks.resolveHostName(arguments[0], address), address);
    case proxyscript::kResolvable:
        return reply(arguments.size() == 1 && callbacks.isResolvable(arguments[0]));
    case proxyscript::kMyAddress:
        return reply(arguments.empty() && callbacks.getIPAddress(address), address);
    case proxyscript::kInNet:
        // The script gives a host; the test is made on its address.
        return reply(arguments.size() == 3 && callbacks.resolveHostName(arguments[0], address) &&
                     callbacks.isInNet(address, arguments[1], arguments[2]));
    default:
        return reply(false);
    }
}

} // namespace platform
