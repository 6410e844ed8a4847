// test-label: root
// A connection attempt whose SYN goes nowhere, in a network namespace of its own.
#include "qrtp/tls/SSLSocketNative.h"

#include "base/ezo/Ezo.h"
#include "base/text/SystemErrorText.h"

#include "fixtures/process/RunQuietly.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kInjectedTimeoutMs = 300;

// Runs `ip` with the arguments quietly (a kernel without dummy interfaces is expected, and every
// failure is reported); true when it succeeded.
bool ip(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "ip");
    return runQuietly(std::move(arguments));
}

// The namespace's only way out is 10.77.0.1/24, where nothing answers 10.77.0.2: on a dummy
// interface, or, where the kernel has no dummy interfaces, on a veth pair whose other end has
// no address, with a fixed neighbour entry so that no failed address resolution ends the wait.
std::string makeSilentNetwork() {
    if (!ip({"link", "set", "lo", "up"}))
        return "ip link set lo up failed";
    if (ip({"link", "add", "silent0", "type", "dummy"})) {
        if (ip({"addr", "add", "10.77.0.1/24", "dev", "silent0"}) && ip({"link", "set", "silent0", "up"}))
            return "";
        return "setting up the dummy interface failed";
    }
    if (ip({"link", "add", "silent0", "type", "veth", "peer", "name", "silent1"}) &&
        ip({"addr", "add", "10.77.0.1/24", "dev", "silent0"}) && ip({"link", "set", "silent0", "up"}) &&
        ip({"link", "set", "silent1", "up"}) &&
        ip({"neigh", "replace", "10.77.0.2", "lladdr", "02:00:00:00:00:02", "dev", "silent0", "nud",
            "permanent"}))
        return "";
    return "neither a dummy interface nor a veth pair could be set up";
}

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return;
        done += static_cast<size_t>(wrote);
    }
}

// In the child: the outcome as "code\ndetail", or "setup: reason".
std::string tryToConnect() {
    if (unshare(CLONE_NEWNET) != 0)
        return std::string("setup: unshare: ") + std::strerror(errno);
    if (const std::string failure = makeSilentNetwork(); !failure.empty())
        return "setup: " + failure;
    if (!SSLSocketNative::initialize())
        return "setup: initialize failed";
    SSLSocketNative socket(nullptr);
    socket.setConnectTimeout(kInjectedTimeoutMs);
    try {
        return "connected: " + std::to_string(socket.connect("10.77.0.2", 443));
    } catch (const Ezo& error) {
        return std::to_string(error.getCode()) + "\n" + error.getDetails().find("connect");
    }
}

TEST(SSLSocketNativeRoot, AServerThatNeverAnswersFailsAtTheConnectTimeOut) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a network namespace";
    EXPECT_EQ(SSLSocketNative::kDefaultConnectTimeoutMs, 10000);

    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        writeAll(report[1], tryToConnect());
        ::close(report[1]);
        _exit(0);
    }
    ::close(report[1]);
    std::string outcome;
    char buffer[512];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        outcome.append(buffer, static_cast<size_t>(got));
    }
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    if (outcome.rfind("setup: ", 0) == 0)
        FAIL() << outcome;
    EXPECT_EQ(outcome, "5030008\n" + systemErrorText(10060));
}

} // namespace
