/*
 * Runs a proxy script in a forked child and plays the parent's part in their conversation.
 * findProxyForUrl makes the socket pair, forks and hands its end to serve, which passes lookup
 * requests on to ProxyScriptLookups until an answer, a failure or the deadline arrives. One
 * deadline governs both the waiting and the lookups.
 */
#include "platform/proxy/ProxyScriptRunner.h"

#include "platform/proxy/ProxyScriptEngine.h"
#include "platform/proxy/ProxyScriptLookups.h"
#include "platform/proxy/ProxyScriptMessages.h"
#include "platform/system/Clock.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

ProxyScriptRunner::ProxyScriptRunner(ProxyScriptCallbacks& callbacks, int timeLimitMs)
    : callbacks(callbacks), timeLimitMs(timeLimitMs) {}

bool ProxyScriptRunner::findProxyForUrl(const std::string& script, const std::string& url,
                                        const std::string& host, std::string& answer) {
    answer.clear();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    // Taken before the fork, so the child's start-up counts against the limit.
    const long long deadline = Clock::current().monotonicMilliseconds() + timeLimitMs;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pair[0]);
        ::_exit(runProxyScriptChild(pair[1], script, url, host));
    }
    ::close(pair[1]);
    const bool answered = pid > 0 && serve(pair[0], deadline, answer);
    ::close(pair[0]);
    // A failed fork leaves pid at -1, and kill with -1 would signal every process we may signal.
    if (pid > 0) {
        // Whether it answered, failed or hangs: it has nothing more to do.
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!answered)
        answer.clear();
    return answered;
}

bool ProxyScriptRunner::serve(int socket, long long deadline, std::string& answer) {
    // Its destructor ends the lookup child on each way out of the loop.
    ProxyScriptLookups lookups(callbacks);
    for (;;) {
        std::string message;
        if (!proxyscript::receiveBefore(socket, deadline, message))
            return false;
        if (message[0] == proxyscript::kAnswer) {
            answer = message.substr(1);
            // An embedded NUL would cut the answer short for anyone reading it as a C string.
            return answer.size() <= kAnswerLimit && answer.find('\0') == std::string::npos;
        }
        std::string reply;
        if (message[0] == proxyscript::kFailed || !lookups.answer(message, deadline, reply) ||
            !proxyscript::send(socket, reply))
            return false;
    }
}

} // namespace platform
