// test-label: root
// Virtual addresses through the running service, in a network namespace made for each test: v0
// (one end of a veth pair) with 192.168.50.2/24 and the default route via 192.168.50.1, beside the
// namespace's own d0.
#include "quillon/address/HelperAddress.h"
#include "quillon/address/HelperOwnerRecord.h"
#include "quillon/server/HelperCommand.h"

#include "fixtures/privileged/ChildProcesses.h"
#include "fixtures/privileged/OutsideInterface.h"
#include "platform/net/Socket.h"
#include "platform/netconfig/NetConfig.h"
#include "platform/registry/Registry.h"
#include "platform/services/ServiceProcess.h"
#include "quillon/protocol/HelperProperty.h"
#include "quillon/support/ServiceRequests.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

using namespace quillontest;

namespace {

// Sends acquire and release requests to the running service and judges the outcome from outside:
// by the addresses the kernel lists on v0 and by the values under HELPER_NETWORK_KEY. An address
// belongs to a process, so the tests name either themselves or a forked child that holds copies of
// the sockets open at the fork. The order of connecting and forking therefore decides who may own
// what. The later tests stop the service, plant addresses and records by hand, and start it again.
// This server address is on no local network, so the way to it is the default route over v0.
constexpr const char* kServer = "203.0.113.1";

uint32_t ipv4(const char* text) {
    uint32_t address = 0;
    EXPECT_TRUE(platform::parseIpv4(text, address)) << text;
    return address;
}

std::string addressesOfV0() {
    return testnet::ipOutput({"-4", "-o", "addr", "show", "dev", "v0"});
}

// The word before and the blank after make the match exact, prefix length included: the same
// address with another prefix does not count.
bool onV0(const std::string& withPrefix) {
    return addressesOfV0().find("inet " + withPrefix + " ") != std::string::npos;
}

// Gives the number stored under the address as value name. A missing key, a missing value and a
// value of another type all come back as nullopt.
std::optional<uint32_t> recordOf(const char* address) {
    uint32_t type = 0;
    uint32_t value = 0;
    uint32_t size = sizeof value;
    platform::HKEY key = nullptr;
    if (platform::regOpenKey(platform::HKEY_LOCAL_MACHINE, HELPER_NETWORK_KEY, platform::KEY_READ, &key) != 0)
        return std::nullopt;
    const int read = platform::regQueryValue(key, address, &type, &value, &size);
    platform::regCloseKey(key);
    if (read != 0 || type != platform::REG_DWORD)
        return std::nullopt;
    return value;
}

// A failed ASSERT in this helper leaves only the helper; the test that called it runs on, marked
// as failed.
void setRecord(const char* address, uint32_t value) {
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::regCreateKey(platform::HKEY_LOCAL_MACHINE, HELPER_NETWORK_KEY, &key), 0);
    ASSERT_EQ(platform::regSetDwordValue(key, address, value), 0);
    platform::regCloseKey(key);
}

// The record must exist: a missing key or value fails the test.
void deleteRecord(const char* address) {
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::regOpenKey(platform::HKEY_LOCAL_MACHINE, HELPER_NETWORK_KEY, platform::KEY_ALL_ACCESS,
                                   &key),
              0);
    ASSERT_EQ(platform::regDeleteValue(key, address), 0);
    platform::regCloseKey(key);
}

// A client program of the test: lives until it is killed.
pid_t startClientProcess() {
    // The child gets a copy of every descriptor open now, so it also holds a client connection
    // made before this point, and none made later.
    const pid_t child = fork();
    if (child == 0) {
        pause();
        // _exit skips the exit handlers and the buffered output that the child copied from the
        // test program.
        _exit(0);
    }
    return child;
}

// The defaults equal a plain success, so acquire reports an empty reply as a failure of its own.
// hasCode tells a reply without a code from one whose code is 0.
struct AcquireAnswer {
    uint32_t status = 0;
    uint32_t errorCode = 0;
    bool hasCode = false;
};

class HelperAddressRoot : public ServiceRequestTest {
protected:
    void SetUp() override {
        // Skips the SetUp of ServiceRequestTest on purpose: that one would start the service
        // before v0 exists.
        QuillonNamespaceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(addOutsideInterface(), "");
        ASSERT_TRUE(startService());
        client = connectClient();
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override {
        // The service stops first, while the child still runs, so the stop itself has to deal with
        // the addresses left over.
        ServiceRequestTest::TearDown();
        if (clientProcess > 0) {
            // A test may have killed the child already without reaping it. Its id is then still
            // taken by the zombie, so this second kill cannot hit a stranger.
            kill(clientProcess, SIGKILL);
            waitpid(clientProcess, nullptr, 0);
        }
    }

    // The request carries its id, the server, the wanted address and the process that is to own
    // it, in this order.
    AcquireAnswer acquire(const char* address, uint32_t processId, const char* server = kServer) {
        QRTPMessage request(HELPER_MSG_ACQUIRE_IP);
        request.writeInt32(5).writeInt32(ipv4(server)).writeInt32(ipv4(address)).writeInt32(processId);
        const std::vector<uint8_t> frame = ask(request);
        AcquireAnswer answer;
        if (frame.empty()) {
            ADD_FAILURE() << "no answer";
            return answer;
        }
        QRTPMessage reply(frame.data(), static_cast<uint32_t>(frame.size()));
        uint32_t requestId = 0;
        reply.readInt32(&requestId);
        EXPECT_EQ(requestId, 5u);
        reply.readInt32(&answer.status);
        // The code is there only when it is not 0.
        answer.hasCode = frame.size() == 15;
        // 15 bytes are the 11 of a reply with id and status plus 4 for the code. On a shorter
        // reply errorCode stays 0.
        if (answer.hasCode)
            reply.readInt32(&answer.errorCode);
        return answer;
    }
    // The request names no process, so the service can tell who asks only by the connection it
    // came on.
    uint32_t release(const char* address) {
        QRTPMessage request(HELPER_MSG_RELEASE_IP);
        request.writeInt32(6).writeInt32(ipv4(address));
        return statusOf(request, 6);
    }
    // Forks at the first call and gives the same child afterwards. Call it while the connection
    // that the child is to share is open, and before opening one it must not hold.
    uint32_t clientPid() {
        if (clientProcess <= 0)
            clientProcess = startClientProcess();
        return static_cast<uint32_t>(clientProcess);
    }

    // 0 means no child yet and -1 a failed fork. Neither may reach kill, which would take them for
    // the whole process group or for every process it can signal.
    pid_t clientProcess = 0;
};

// The last octet 5 is 101 in binary, so the derived mask clears three bits and the address appears
// with /29.
TEST_F(HelperAddressRoot, AcquiredAddressGoesOnTheAdapterTowardTheServerWithTheDerivedMask) {
    const AcquireAnswer answer = acquire("10.9.9.5", clientPid());
    EXPECT_EQ(answer.status, 0u);
    EXPECT_FALSE(answer.hasCode);
    EXPECT_TRUE(onV0("10.9.9.5/29")) << addressesOfV0();
    const std::optional<uint32_t> record = recordOf("10.9.9.5");
    ASSERT_TRUE(record.has_value());

    EXPECT_EQ(release("10.9.9.5"), 0u);
    EXPECT_FALSE(onV0("10.9.9.5/29")) << addressesOfV0();
    EXPECT_FALSE(recordOf("10.9.9.5").has_value());
}

struct Clash {
    const char* address;
    const char* server;
};

TEST_F(HelperAddressRoot, ClashesAreRefusedWithTheConflictCode) {
    for (const Clash& clash :
         {Clash{"192.168.50.9", kServer}, Clash{"10.0.0.5", "10.0.0.3"}, Clash{"128.0.0.0", kServer}}) {
        const AcquireAnswer answer = acquire(clash.address, clientPid(), clash.server);
        EXPECT_EQ(answer.status, 0xFFFFFFFFu) << clash.address;
        EXPECT_EQ(answer.errorCode, HELPER_ERROR_ADDRESS_CONFLICT) << clash.address;
        EXPECT_FALSE(recordOf(clash.address).has_value()) << clash.address;
    }
    EXPECT_TRUE(onV0("192.168.50.2/24"));
}

// 224 to 239 is multicast and 240 upward is reserved. These come back as not assigned, a different
// code from that of a clash.
TEST_F(HelperAddressRoot, MulticastAndReservedAddressesAreRefused) {
    for (const char* address : {"224.0.0.9", "239.255.255.250", "240.0.0.1", "255.255.255.254"}) {
        const AcquireAnswer answer = acquire(address, clientPid());
        EXPECT_EQ(answer.status, 0xFFFFFFFFu) << address;
        EXPECT_EQ(answer.errorCode, HELPER_ERROR_ADDRESS_NOT_ASSIGNED) << address;
        EXPECT_FALSE(recordOf(address).has_value()) << address;
    }
    // 9 is 1001 in binary, so this address would have appeared with /28.
    EXPECT_FALSE(onV0("224.0.0.9/28")) << addressesOfV0();
}

TEST_F(HelperAddressRoot, ServerOutsideTheDerivedNetworkPasses) {
    EXPECT_EQ(acquire("10.0.0.5", clientPid(), "10.0.0.9").status, 0u);
    EXPECT_TRUE(onV0("10.0.0.5/29")) << addressesOfV0();
}

TEST_F(HelperAddressRoot, ClientProcessThatEndsTakesItsAddressAndRecordWithIt) {
    ASSERT_EQ(acquire("10.9.9.5", clientPid()).status, 0u);
    ASSERT_TRUE(onV0("10.9.9.5/29"));
    // The child is not reaped here, so the service has to notice the end of a process that is
    // still a zombie. It does so on its own thread, hence the wait below.
    kill(clientProcess, SIGKILL);
    EXPECT_TRUE(eventually([] { return !onV0("10.9.9.5/29") && !recordOf("10.9.9.5").has_value(); }))
        << addressesOfV0();
}

// The prefix is the one the service would derive itself, so only the missing record can keep this
// address from being removed.
TEST_F(HelperAddressRoot, ReleaseWithoutARecordFailsAndTouchesNoAdapter) {
    ASSERT_TRUE(testnet::ip({"addr", "add", "10.9.9.77/29", "dev", "v0"}));
    EXPECT_EQ(release("10.9.9.77"), 0xFFFFFFFFu);
    EXPECT_TRUE(onV0("10.9.9.77/29"));
}

TEST_F(HelperAddressRoot, ReleaseThatCannotDeleteFailsAndKeepsTheRecord) {
    ASSERT_EQ(acquire("10.9.9.5", clientPid()).status, 0u);
    const std::optional<uint32_t> record = recordOf("10.9.9.5");
    ASSERT_TRUE(record.has_value());
    // A record that names the wrong interface: the deletion misses, the address stays.
    uint32_t wrong = 0;
    // Puts an unrelated address on interface 1, the loopback, just to get a number that is valid
    // but belongs to another entry.
    ASSERT_EQ(platform::addIpAddress(ipv4("10.77.0.1"), ipv4("255.255.255.248"), 1, wrong), 0u);
    setRecord("10.9.9.5", wrong);
    EXPECT_EQ(release("10.9.9.5"), 0xFFFFFFFFu);
    EXPECT_TRUE(onV0("10.9.9.5/29"));
    EXPECT_EQ(recordOf("10.9.9.5"), wrong);

    // With the right number back the same release succeeds, so the failed one had not given up the
    // ownership.
    setRecord("10.9.9.5", *record);
    EXPECT_EQ(release("10.9.9.5"), 0u);
    EXPECT_FALSE(onV0("10.9.9.5/29"));
}

// The same owner asks twice, which is no takeover: the second request succeeds too.
TEST_F(HelperAddressRoot, AddressAlreadyOnTheAdapterWithARecordIsAddedAfresh) {
    ASSERT_EQ(acquire("10.9.9.5", clientPid()).status, 0u);
    EXPECT_EQ(acquire("10.9.9.5", clientPid()).status, 0u);
    EXPECT_TRUE(onV0("10.9.9.5/29"));
}

TEST_F(HelperAddressRoot, AddressAlreadyOnTheAdapterWithoutARecordCannotBeAssigned) {
    // Another prefix than the derived one, which the kernel would otherwise take as a second entry.
    ASSERT_TRUE(testnet::ip({"addr", "add", "10.9.9.5/24", "dev", "v0"}));
    const AcquireAnswer answer = acquire("10.9.9.5", clientPid());
    EXPECT_EQ(answer.status, 0xFFFFFFFFu);
    EXPECT_EQ(answer.errorCode, HELPER_ERROR_ADDRESS_NOT_ASSIGNED);
    EXPECT_FALSE(onV0("10.9.9.5/29")) << addressesOfV0();
}

TEST_F(HelperAddressRoot, StoppingTheServiceRemovesEveryWatchedAddressEvenWithoutItsRecord) {
    ASSERT_EQ(acquire("10.9.9.5", clientPid()).status, 0u);
    // 13 is 1101 in binary, so this network runs from .8 to .15 and does not overlap the .0 to .7
    // of 10.9.9.5.
    ASSERT_EQ(acquire("10.9.9.13", clientPid()).status, 0u);
    ASSERT_EQ(acquire("172.16.5.33", clientPid()).status, 0u);
    deleteRecord("10.9.9.13");
    // Returns only after the service's thread has ended, so the checks below need no waiting.
    stopService();
    EXPECT_FALSE(onV0("10.9.9.5/29")) << addressesOfV0();
    EXPECT_FALSE(onV0("10.9.9.13/29")) << addressesOfV0();
    EXPECT_FALSE(onV0("172.16.5.33/26")) << addressesOfV0();
    EXPECT_FALSE(recordOf("10.9.9.5").has_value());
    EXPECT_FALSE(recordOf("172.16.5.33").has_value());
}

// An id no process has: a child's, once it has been reaped.
uint32_t endedProcessId() {
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    // Until it is reaped, a dead child keeps its id as a zombie. Afterwards the id is free and may
    // be given out again, so use it soon.
    waitpid(child, nullptr, 0);
    return static_cast<uint32_t>(child);
}

// Process 1 runs but does not hold this connection; the other id belongs to nobody.
TEST_F(HelperAddressRoot, OnlyAProcessHoldingTheClientsConnectionCanOwnAnAddress) {
    for (const uint32_t processId : {1u, endedProcessId()}) {
        const AcquireAnswer answer = acquire("10.9.9.5", processId);
        EXPECT_EQ(answer.status, 0xFFFFFFFFu) << processId;
        EXPECT_FALSE(onV0("10.9.9.5/29")) << processId << addressesOfV0();
        EXPECT_FALSE(recordOf("10.9.9.5").has_value()) << processId;
    }
    // The same address is granted to a process that does hold the connection, so the refusals
    // above were about the process.
    EXPECT_EQ(acquire("10.9.9.5", static_cast<uint32_t>(getpid())).status, 0u);
}

TEST_F(HelperAddressRoot, AnotherClientCannotReleaseOrTakeOverAnAddress) {
    // The owner is the child, which holds the first connection only; the test process alone holds
    // the second one.
    ASSERT_EQ(acquire("10.9.9.5", clientPid()).status, 0u);
    // Keeps the first connection open while requests go over the second, which is made after the
    // fork and so is unknown to the child.
    std::unique_ptr<QuillonTestClient> owners = std::move(client);
    client = connectClient();
    ASSERT_NE(client, nullptr);

    EXPECT_EQ(release("10.9.9.5"), 0xFFFFFFFFu);
    // The test process does hold the connection it asks on, so the refusal can only come from the
    // address having an owner already.
    const AcquireAnswer takeOver = acquire("10.9.9.5", static_cast<uint32_t>(getpid()));
    EXPECT_EQ(takeOver.status, 0xFFFFFFFFu);
    EXPECT_EQ(takeOver.errorCode, HELPER_ERROR_ADDRESS_CONFLICT);
    EXPECT_TRUE(onV0("10.9.9.5/29")) << addressesOfV0();
    EXPECT_TRUE(recordOf("10.9.9.5").has_value());

    client = std::move(owners);
    EXPECT_EQ(release("10.9.9.5"), 0u);
    EXPECT_FALSE(onV0("10.9.9.5/29")) << addressesOfV0();
}

TEST_F(HelperAddressRoot, TheOwnerReleasesOnAnotherConnectionOfItsOwn) {
    // The client program opens a connection per request.
    ASSERT_EQ(acquire("10.9.9.5", static_cast<uint32_t>(getpid())).status, 0u);
    // The new connection is made before the assignment closes the old one. The address has to
    // outlive that closing, as its owner is the process and not the connection.
    client = connectClient();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(release("10.9.9.5"), 0u);
    EXPECT_FALSE(onV0("10.9.9.5/29")) << addressesOfV0();
}

// An address on v0 with its record, as a service that ended without its stop leaves it.
void addRecordedAddress(const char* address) {
    uint32_t nteContext = 0;
    ASSERT_EQ(platform::addIpAddress(ipv4(address), helper_address_mask(ipv4(address)),
                                     static_cast<int>(if_nametoindex("v0")), nteContext),
              0u);
    // The record holds the number that addIpAddress gave back, which a later deletion needs to
    // find the entry.
    setRecord(address, nteContext);
}

TEST_F(HelperAddressRoot, RecordedAddressesAreReleasedAtStartAndAtStop) {
    client.reset();
    stopService();
    addRecordedAddress("10.9.9.5");
    // Without this, startService would find the RUNNING of the first start and return before the
    // new one is up.
    StateRecord::instance().clear();
    ASSERT_TRUE(startService());
    EXPECT_FALSE(onV0("10.9.9.5/29")) << addressesOfV0();
    EXPECT_FALSE(recordOf("10.9.9.5").has_value());

    // Added behind the back of the running service, which never granted it: the stop has to go by
    // the records as well.
    addRecordedAddress("10.9.9.13");
    stopService();
    EXPECT_FALSE(onV0("10.9.9.13/29")) << addressesOfV0();
    EXPECT_FALSE(recordOf("10.9.9.13").has_value());
}

// A start keeps a recorded address only for the process recorded as its owner, and only while that
// very process runs: an id alone may have gone to another process since, or a start time to one of
// another boot. A record without an owner is one that a service kept before owners were recorded.
// A record whose address is on no adapter any more (a reboot or someone else took it away) is not
// watched again, even for its owner that runs.
struct RecordedOwnerCase {
    const char* address;
    uint32_t processId; // 0: no owner recorded
    uint64_t startTime;
    std::string boot;
    // Whether both the address and its record are expected to outlast the start.
    bool kept;
    // When false, only the record is planted, with no address behind it.
    bool onAdapter = true;
};

TEST_F(HelperAddressRoot, RecordedAddressIsKeptAtStartOnlyForItsOwnerThatStillRuns) {
    // With the connection closed before the child is forked, the owner holds no client connection,
    // and only its record can speak for it.
    client.reset();
    stopService();
    // Made once the service is gone, so that it holds none of the service's sockets.
    const uint32_t owner = clientPid();
    const uint64_t started = platform::processStartTime(static_cast<int>(owner));
    const std::string boot = platform::bootIdentity();
    ASSERT_NE(started, 0u);
    ASSERT_NE(boot, "");
    // The first row is the owner as it runs; each later row spoils one thing: no owner, an ended
    // id, a start time off by one, another boot, no address on the adapter. The last octets go up
    // in steps of 8 from 5, so each address gets /29 and a network of its own.
    const RecordedOwnerCase cases[] = {
        {"10.9.9.5", owner, started, boot, true},
        {"10.9.9.13", 0, 0, "", false},
        {"10.9.9.21", endedProcessId(), started, boot, false},
        {"10.9.9.29", owner, started + 1, boot, false},
        {"10.9.9.37", owner, started, "00000000-0000-0000-0000-000000000000", false},
        {"10.9.9.45", owner, started, boot, false, false},
    };
    for (const RecordedOwnerCase& c : cases) {
        if (c.onAdapter)
            addRecordedAddress(c.address);
        else
            setRecord(c.address, 77);
        if (c.processId != 0) {
            ASSERT_EQ(helper_owner_record_write(HELPER_ADDRESS_OWNER_KEY, c.address,
                                                {HelperOwnerIdentity{c.processId, c.startTime, c.boot}}),
                      0);
        }
    }
    // Forgets the RUNNING of the first start, which startService would otherwise take for the new
    // one.
    StateRecord::instance().clear();
    ASSERT_TRUE(startService());
    for (const RecordedOwnerCase& c : cases) {
        const std::string withPrefix = std::string(c.address) + "/29";
        EXPECT_EQ(onV0(withPrefix), c.kept) << c.address << addressesOfV0();
        EXPECT_EQ(recordOf(c.address).has_value(), c.kept) << c.address;
    }
    // The restarted service did not grant this address itself, yet it has to watch the owner and
    // clean up once it ends.
    kill(clientProcess, SIGKILL);
    EXPECT_TRUE(eventually([] { return !onV0("10.9.9.5/29") && !recordOf("10.9.9.5").has_value(); }))
        << addressesOfV0();
}

} // namespace
