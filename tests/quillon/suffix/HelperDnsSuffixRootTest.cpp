// test-label: root peer
// The suffix added through the running service reaches the system's resolver: in a mount and
// network namespace of the test's own, /etc is overlaid so that its resolv.conf can be rewritten,
// and dnsmasq on 127.0.0.1:53 answers one name, intra.remote.test.
#include "quillon/server/HelperCommand.h"
#include "quillon/suffix/HelperDnsSuffix.h"

#include "fixtures/network/EtcOverlay.h"
#include "fixtures/privileged/ChildProcesses.h"
#include "fixtures/process/ChildProgram.h"
#include "fixtures/process/ProgramOutput.h"
#include "fixtures/process/RunQuietly.h"
#include "quillon/support/ServiceRequests.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using quillontest::eventually;

namespace {

// A file that cannot be opened gives an empty text.
std::string fileText(const std::string& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

class HelperDnsSuffixRoot : public ServiceRequestTest {
protected:
    void SetUp() override {
        // Calls the namespace fixture's SetUp by name, because the service and its client are
        // started further down, once the resolver's file and dnsmasq are ready.
        QuillonNamespaceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Has to succeed before the write that follows: the ASSERT returns otherwise, and the
        // machine's own resolv.conf is not truncated.
        ASSERT_EQ(testnet::overlayEtc(std::string(std::getenv("AMBREL_ROOT")) + "/etc-overlay"), "");
        std::ofstream("/etc/resolv.conf", std::ios::trunc)
            << "nameserver 127.0.0.1\noptions timeout:2 attempts:2\n";

        dnsmasq = std::make_unique<ChildProgram>(
            std::vector<std::string>{"dnsmasq", "-k", "-d", "--conf-file=/dev/null", "--pid-file=",
                                     "--port=53", "--listen-address=127.0.0.1", "--bind-interfaces",
                                     "--no-resolv", "--no-hosts", "--address=/intra.remote.test/10.1.2.3"},
            std::string(std::getenv("AMBREL_ROOT")) + "/dnsmasq.log");
        // Also stops waiting when dnsmasq has exited, so a failed start does not use up the whole
        // wait; the check after it tells the two cases apart.
        ASSERT_TRUE(eventually([this] {
            return !dnsmasq->running() || programOutput({"dig", "+short", "+time=1", "+tries=1", "@127.0.0.1",
                                                         "intra.remote.test"}) == "10.1.2.3\n";
        }));
        ASSERT_TRUE(dnsmasq->running()) << dnsmasq->output();

        ASSERT_TRUE(startService());
        client = connectClient();
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override {
        // Undone in the reverse of the order in SetUp: dnsmasq was started first and goes last.
        ServiceRequestTest::TearDown();
        dnsmasq.reset();
    }

    // Sends an add or a remove under the id 3 and returns the status of the reply with that id: 0
    // for success, 0xFFFFFFFF for a refusal.
    uint32_t askSuffix(uint8_t type, const std::string& suffix) {
        QRTPMessage request(type);
        request.writeInt32(3).writeString(suffix.c_str());
        return statusOf(request, 3);
    }

    // getent asks through the system's library, while dig reads resolv.conf itself and uses the
    // search list only with +search; both have to find the address.
    static bool shortNameResolves() {
        return programOutput({"getent", "hosts", "intra"}).find("10.1.2.3") != std::string::npos &&
               programOutput({"dig", "+search", "+short", "intra"}) == "10.1.2.3\n";
    }
    // Not the plain opposite of shortNameResolves: when only one of the two tools finds the name,
    // both functions return false.
    static bool shortNameFails() {
        return !runQuietly({"getent", "hosts", "intra"}) &&
               programOutput({"dig", "+search", "+short", "intra"}).find("10.1.2.3") == std::string::npos;
    }

    std::unique_ptr<ChildProgram> dnsmasq;
};

TEST_F(HelperDnsSuffixRoot, ShortNameResolvesAfterTheAdditionAndNotAfterTheRemoval) {
    // If the short name resolved already, its success after the addition would prove nothing.
    ASSERT_TRUE(shortNameFails());
    ASSERT_EQ(askSuffix(HELPER_MSG_ADD_DNS_SUFFIX, "remote.test"), 0u);
    EXPECT_NE(fileText("/etc/resolv.conf").find("search remote.test"), std::string::npos);
    EXPECT_TRUE(shortNameResolves());

    ASSERT_EQ(askSuffix(HELPER_MSG_REMOVE_DNS_SUFFIX, "remote.test"), 0u);
    EXPECT_EQ(fileText("/etc/resolv.conf").find("remote.test"), std::string::npos);
    EXPECT_TRUE(shortNameFails());
}

TEST_F(HelperDnsSuffixRoot, SuffixesThatAreNotDnsNamesAreRefused) {
    const std::string before = fileText("/etc/resolv.conf");
    // Written out as it stands, the first would put a nameserver line of its own into the file;
    // the second has a comma in it. Comparing the whole file shows that no part of either was
    // written.
    for (const std::string& suffix :
         {std::string("remote.test\nnameserver 192.0.2.1"), std::string("remote.test,x")}) {
        EXPECT_EQ(askSuffix(HELPER_MSG_ADD_DNS_SUFFIX, suffix), 0xFFFFFFFFu);
        EXPECT_EQ(fileText("/etc/resolv.conf"), before);
    }
    // A removal with nothing recorded fails as well.
    EXPECT_EQ(askSuffix(HELPER_MSG_REMOVE_DNS_SUFFIX, "remote.test"), 0xFFFFFFFFu);
}

// Returns the names on the last search line, or none without such a line. Each search line
// replaces the names before it, as the resolver also goes by the last one.
std::vector<std::string> searchLine() {
    std::istringstream lines(fileText("/etc/resolv.conf"));
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word != "search")
            continue;
        names.clear();
        while (words >> word)
            names.push_back(word);
    }
    return names;
}

TEST_F(HelperDnsSuffixRoot, TheStopTakesOutEverySuffixItAddedAndNothingTheMachineHad) {
    std::ofstream("/etc/resolv.conf", std::ios::trunc) << "nameserver 127.0.0.1\nsearch lan.example\n";
    for (const char* suffix : {"remote.test", "lab.remote.test", "lan.example"})
        ASSERT_EQ(askSuffix(HELPER_MSG_ADD_DNS_SUFFIX, suffix), 0u) << suffix;
    // Each new name goes to the front, so lab.remote.test stands before remote.test. lan.example
    // was there already: the request succeeds, but the name keeps its place and is not entered
    // twice.
    EXPECT_EQ(searchLine(), (std::vector<std::string>{"lab.remote.test", "remote.test", "lan.example"}));
    client.reset();
    stopService();
    // lan.example was asked for by the client too, but it stood in the file before, so it stays.
    EXPECT_EQ(searchLine(), (std::vector<std::string>{"lan.example"}));
}

TEST_F(HelperDnsSuffixRoot, ASuffixGoesWithItsClientAndNoOtherClientTakesItOut) {
    QRTPMessage add(HELPER_MSG_ADD_DNS_SUFFIX);
    add.writeInt32(4).writeString("remote.test");
    const std::vector<uint8_t> request = bytesOf(add);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    // The child alone holds the connection it sends on: the test's own copy is closed first.
    const pid_t owner = fork();
    if (owner == 0) {
        char byte = 0;
        // The fork gave both processes the connection, and the service sees it close only when the
        // last holder lets go. The byte comes after the parent has dropped its copy.
        if (read(go[0], &byte, 1) == 1)
            client->send(request);
        // Keeps the process, and with it the connection, open until it is killed.
        pause();
        _exit(0);
    }
    client.reset();
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[0]);
    close(go[1]);
    // The child does not read the reply, so the log is where the test learns that the addition is
    // done.
    EXPECT_TRUE(log->waitFor("CMD: ADD DNS SUFFIX remote.test SUCCESS"));
    EXPECT_EQ(searchLine(), (std::vector<std::string>{"remote.test"}));

    client = connectClient();
    ASSERT_NE(client, nullptr);
    // Comes over a new connection, while the suffix is recorded for the child's, so it fails and
    // leaves the file as it is.
    EXPECT_EQ(askSuffix(HELPER_MSG_REMOVE_DNS_SUFFIX, "remote.test"), 0xFFFFFFFFu);
    EXPECT_EQ(searchLine(), (std::vector<std::string>{"remote.test"}));

    // Closes the last copy of the connection without any request to remove the suffix. The service
    // notices this in its own time, hence the repeated check.
    kill(owner, SIGKILL);
    waitpid(owner, nullptr, 0);
    EXPECT_TRUE(eventually([] { return searchLine().empty(); })) << fileText("/etc/resolv.conf");
}

} // namespace
