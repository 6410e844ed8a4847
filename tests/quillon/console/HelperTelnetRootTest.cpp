// test-label: root
#include "fixtures/privileged/ChildProcesses.h"
#include "fixtures/process/ChildOutput.h"
#include "quillon/console/HelperCounter.h"
#include "quillon/console/HelperTelnetCommand.h"
#include "quillon/support/QuillonTestClient.h"
#include "quillon/support/QuillonTestService.h"

#include <sys/wait.h>

namespace {

// What `socat - TCP:127.0.0.1:11326,crlf` prints for the input; it ends when the console closes
// the connection (the input ends with "quit").
std::string socatConsole(const std::string& input) {
    // Close-on-exec matters here: socat keeps only the copies dup2 makes. If it inherited the
    // pipe's write end, it would never see the end of its own input.
    int feed[2];
    if (pipe2(feed, O_CLOEXEC) != 0)
        return "";
    ChildOutput output;
    const pid_t child = fork();
    if (child == 0) {
        dup2(feed[0], STDIN_FILENO);
        dup2(output.writeEnd(), STDOUT_FILENO);
        // With -t 60 socat waits up to 60 seconds for the remaining answers after its input ends.
        // The crlf option sends each LF as CR LF and turns CR LF back into LF on the way in.
        execlp("socat", "socat", "-t", "60", "-", "TCP:127.0.0.1:11326,crlf", static_cast<char*>(nullptr));
        // Reached only if socat could not be run. _exit skips the exit handlers and buffered
        // output copied from the test process.
        _exit(127);
    }
    close(feed[0]);
    (void)!write(feed[1], input.data(), input.size());
    // Ends socat's standard input.
    close(feed[1]);
    // Read to the end before waitpid, because a child blocked on a full pipe would never exit.
    const std::string text = output.readAll();
    int status = 0;
    waitpid(child, &status, 0);
    return text;
}

// Brings console text with CR LF line ends to the form socat prints, so both can be compared.
std::string withoutCr(std::string text) {
    std::erase(text, '\r');
    return text;
}

constexpr const char* kBanner = "Connected to Tarnhollow Ambrel Quillon, Version 1.0.0.0, Build 355353\n";

class HelperTelnetRoot : public QuillonNamespaceTest {};

TEST_F(HelperTelnetRoot, HelpTextOverTcp) {
    ASSERT_TRUE(startService());
    // The help text has no line break at its end; the last one here is the console's, and quit
    // adds no text.
    EXPECT_EQ(socatConsole("help\nquit\n"), kBanner + withoutCr(helper_telnet_help()) + "\n");
}

TEST_F(HelperTelnetRoot, LogLevelOutOfRangeIsRefused) {
    ASSERT_TRUE(startService());
    // The second answer shows that the refused 6 left the level at 5.
    EXPECT_EQ(socatConsole("set loglevel 6\nget loglevel\nquit\n"),
              std::string(kBanner) + ">>invalid log level, should be within 1 and 5\n5\n");
}

TEST_F(HelperTelnetRoot, SetFromAUserOtherThanRootIsRefusedAndGetIsOpen) {
    ASSERT_TRUE(startService());
    const std::string seen = testnet::asUnprivileged([] {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval limit{60, 0};
        // Ends the read loop with an error after 60 seconds of silence, should the console not
        // close the connection.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(11326);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return std::string("no connection");
        // There is no socat here to convert line ends, so CR LF is written out.
        const std::string commands = "set log off\r\nget loglevel\r\nquit\r\n";
        (void)!send(fd, commands.data(), commands.size(), MSG_NOSIGNAL);
        std::string text;
        char buffer[512];
        ssize_t got = 0;
        while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0)
            text.append(buffer, static_cast<size_t>(got));
        close(fd);
        return text;
    });
    // The level is still 5, so the refused command changed nothing, and the same user may read it.
    EXPECT_EQ(withoutCr(seen), std::string(kBanner) + ">>permission denied\n5\n");
}

TEST_F(HelperTelnetRoot, CountersShowAClientTimeOut) {
    // Set before the start, so the client that sends nothing is dropped after 200 ms.
    quillon_settings().handshakeTimeoutMs = 200;
    ASSERT_TRUE(startService());
    EXPECT_EQ(socatConsole("get counters\nquit\n"), std::string(kBanner) + ">>no counters are available\n");
    QuillonTestClient silent(11325);
    // These 47 bytes arrive although the client has sent nothing.
    EXPECT_EQ(silent.read(47).size(), 47u);
    ASSERT_TRUE(silent.waitClosed());
    ASSERT_TRUE(log->waitFor("(TIMEOUT)"));
    // The counter list ends with its own line break and the console adds another, hence the two.
    EXPECT_EQ(socatConsole("get counters\nquit\n"), std::string(kBanner) + "client.timeout: 1\n\n");
}

TEST_F(HelperTelnetRoot, SyslogDatagramIsReceived) {
    ASSERT_TRUE(startService());
    // With -d logger sends a UDP datagram.
    ASSERT_TRUE(runQuietly({"logger", "-n", "127.0.0.1", "-P", "514", "-d", "x"}));
    EXPECT_TRUE(log->waitFor("Received message: "));
}

TEST_F(HelperTelnetRoot, AFloodOfDatagramsFromAnyUserWritesAFewLinesAndCountsTheRest) {
    ASSERT_TRUE(startService());
    const std::string sent = testnet::asUnprivileged([] {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(514);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int count = 0;
        for (int i = 0; i < 100; ++i)
            count += sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address) == 1;
        close(fd);
        return std::to_string(count);
    });
    ASSERT_EQ(sent, "100");
    // Of 100 datagrams 10 are logged and 90 counted. Waiting for the 90 first means the log lines
    // are not counted too early.
    ASSERT_TRUE(quillontest::eventually([] { return helper_counter_get("remote.unlogged") == 90; }));
    EXPECT_EQ(log->count("Received message: "), 10u);
}

} // namespace
