#include "platform/proxy/ProxyScriptLookups.h"

#include "platform/proxy/ProxyScriptMessages.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

namespace {

std::string reply(bool ok, const std::string& text = "") {
    return ok ? "1" + text : "0";
}

} // namespace

ProxyScriptLookups::ProxyScriptLookups(ProxyScriptCallbacks& callbacks) : callbacks(callbacks) {}

ProxyScriptLookups::~ProxyScriptLookups() {
    if (socket >= 0)
        ::close(socket);
    if (child <= 0)
        return;
    // A lookup still waiting for its resolver is of no use to anyone now.
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

bool ProxyScriptLookups::answer(const std::string& request, long long deadline, std::string& reply) {
    if (child == 0 && !start())
        return false;
    return child > 0 && proxyscript::send(socket, request) &&
           proxyscript::receiveBefore(socket, deadline, reply);
}

bool ProxyScriptLookups::start() {
    int pair[2];
    child = -1;
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pair[0]);
        serve(pair[1]);
    }
    ::close(pair[1]);
    if (pid < 0) {
        ::close(pair[0]);
        return false;
    }
    socket = pair[0];
    child = pid;
    return true;
}

void ProxyScriptLookups::serve(int channel) {
    // Ends with its parent, and keeps none of the parent's descriptors but the standard ones and
    // its socket: it must not hold the parent's connections open.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close_range(3, static_cast<unsigned>(channel) - 1, 0);
    ::close_range(static_cast<unsigned>(channel) + 1, ~0U, 0);
    std::string request;
    while (proxyscript::receive(channel, request)) {
        if (!proxyscript::send(channel, replyTo(request)))
            break;
    }
    ::_exit(0);
}

std::string ProxyScriptLookups::replyTo(const std::string& request) {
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
