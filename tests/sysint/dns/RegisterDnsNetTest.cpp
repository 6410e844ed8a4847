// test-label: net
// The dynamic DNS registration against a scripted server on loopback: the requests it sends, the
// answers it accepts and the errors it reports.
#include "base/ezo/Ezo.h"
#include "fixtures/fakes/FakeClock.h"
#include "fixtures/servers/ScriptedDnsServer.h"
#include "platform/net/SocketBind.h"
#include "qrtp/record/QRTPErrors.h"
#include "sysint/dns/DnsRegistrationRecord.h"
#include "sysint/dns/RegisterDns.h"
#include "sysint/dns/RegisterDnsErrors.h"

#include "fixtures/log/EzoCode.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using dnsserver::answerTo;
using dnsserver::Bytes;
using dnsserver::ScriptedDnsServer;

const std::string kHost = "pc1.example.test";
const std::string kZone = "example.test";

// The constants below are written in host order and turned into network order once, so they can be
// compared directly with the raw bytes of an address record.
uint32_t address(uint32_t hostOrder) {
    return platform::addressToNetwork(hostOrder);
}
const uint32_t kLoopback = address(0x7F000001);
const uint32_t kClient = address(0x0A090007);
const uint32_t kEarlier1 = address(0x0A010101);
const uint32_t kEarlier2 = address(0x0A010102);

bool isUpdate(const DnsMessage& request) {
    // The mask picks the four opcode bits of the flags. 0x2800 has 5 there, the opcode of a DNS
    // update, while a query's 0x0100 leaves 0.
    return (request.header()->flags & 0x7800) == 0x2800;
}

// A zone server: the host's A records, the zone's SOA in the authority section (for the names
// soaFor accepts), and updates answered with updateRcode.
struct Zone {
    // The host's present addresses; with none, the server answers queries with code 3, the name
    // does not exist.
    std::vector<uint32_t> addresses;
    uint16_t updateRcode = 0;
    std::function<bool(const std::string&)> soaFor = [](const std::string&) { return true; };
};

// The zone is captured by value, so the script stays usable after the argument is gone. The script
// does not change its zone: an accepted update does not alter later answers.
ScriptedDnsServer::Script serve(Zone zone) {
    return [zone](const DnsMessage& request, ScriptedDnsServer& server) {
        // Has to come first: an update also carries a question, of type SOA for the zone, and
        // would otherwise be answered like a query.
        if (isUpdate(request)) {
            server.reply(*answerTo(request, zone.updateRcode));
            return;
        }
        const DnsQuestion& question = *request.questions().at(0);
        // Code 3 applies to SOA queries too, but the authority section is still filled below, so
        // the zone can be learned for a name that does not exist yet.
        auto answer = answerTo(request, zone.addresses.empty() ? 3 : 0);
        if (question.getType() == DNS_TYPE_A) {
            for (const uint32_t a : zone.addresses)
                answer->addAnswer(dnsserver::addressRecord(question.getName(), a));
        } else if (zone.soaFor(question.getName())) {
            // The record names kZone whichever name was asked, so the client has to take the zone
            // from the record's owner and not from its question.
            answer->addAuthority(dnsserver::soaRecord(kZone));
        }
        server.reply(*answer);
    };
}

// Picks the records of one type and returns their data as addresses in network order. Deleting
// entries of type ANY have no data and are left out by the type filter; a record that matches must
// hold at least four bytes.
std::vector<uint32_t> addressesOf(const std::vector<std::unique_ptr<DnsRecord>>& records, uint16_t type) {
    std::vector<uint32_t> out;
    for (const auto& record : records) {
        if (record->getType() != type)
            continue;
        uint32_t a = 0;
        std::memcpy(&a, record->getData().data(), 4);
        out.push_back(a);
    }
    return out;
}

TEST(RegisterDnsNetTest, ReplacesEarlierRecordsAndPutsThemBack) {
    ScriptedDnsServer server(serve({{kEarlier1, kEarlier2}}));
    {
        // The inner block ends the registration, and its destructor sends the restoring update.
        // The requests are read only after that, so they include it.
        RegisterDns registration(server.port());
        registration.registerClientIp(kHost.c_str(), kLoopback, kClient);
        EXPECT_TRUE(registration.isRegistered());
        EXPECT_EQ(registration.getZoneName(), kZone);
        EXPECT_EQ(registration.getPreviousAddresses(), (std::vector<uint32_t>{kEarlier1, kEarlier2}));
    }
    const auto requests = server.decodedRequests();
    // One query for the addresses, one for the zone, the registering update and the restoring
    // update.
    ASSERT_EQ(requests.size(), 4u);
    struct Expected {
        uint16_t flags;
        std::string question;
        uint16_t type;
    };
    const Expected expected[] = {{0x0100, kHost, DNS_TYPE_A},
                                 {0x0100, kHost, DNS_TYPE_SOA},
                                 {0x2800, kZone, DNS_TYPE_SOA},
                                 {0x2800, kZone, DNS_TYPE_SOA}};
    for (size_t i = 0; i < requests.size(); ++i) {
        // Ids count up from 1 over both queries and updates.
        EXPECT_EQ(requests[i]->header()->id, i + 1);
        EXPECT_EQ(requests[i]->header()->flags, expected[i].flags) << i;
        ASSERT_EQ(requests[i]->questions().size(), 1u);
        EXPECT_EQ(requests[i]->questions()[0]->getName(), expected[i].question) << i;
        EXPECT_EQ(requests[i]->questions()[0]->getType(), expected[i].type) << i;
    }
    // In an update message the authority section carries the changes. Both updates have the same
    // shape: first an entry that clears the name, then the addresses to add.
    for (size_t i : {2u, 3u}) {
        const auto& updates = requests[i]->authorities();
        ASSERT_GE(updates.size(), 2u);
        // Type ANY with class ANY and no data deletes all records of the name. It must stand
        // first, because changes are applied in order and it would otherwise delete the new
        // addresses as well.
        EXPECT_EQ(updates[0]->getType(), DNS_TYPE_ANY);
        EXPECT_EQ(updates[0]->getClass(), DNS_CLASS_ANY);
        EXPECT_EQ(updates[0]->getDataLength(), 0);
        for (const auto& record : updates) {
            EXPECT_EQ(record->getName(), kHost);
            EXPECT_EQ(record->getTimeToLive(), 0u);
        }
    }
    EXPECT_EQ(addressesOf(requests[2]->authorities(), DNS_TYPE_A), std::vector<uint32_t>{kClient});
    // The restore brings back both earlier addresses in the order the server first gave them; the
    // client's own address went with the clearing entry.
    EXPECT_EQ(addressesOf(requests[3]->authorities(), DNS_TYPE_A),
              (std::vector<uint32_t>{kEarlier1, kEarlier2}));
}

// A name without records gets ours, and at the end loses exactly ours (class NONE deletes one record).
TEST(RegisterDnsNetTest, NameWithoutRecordsGetsOursAndLosesOnlyOursAtTheEnd) {
    ScriptedDnsServer server(serve({}));
    {
        RegisterDns registration(server.port());
        registration.registerClientIp(kHost.c_str(), kLoopback, kClient);
    }
    const auto requests = server.decodedRequests();
    ASSERT_EQ(requests.size(), 4u);
    // With no earlier records there is nothing to clear, so the update holds the new address
    // alone.
    ASSERT_EQ(requests[2]->authorities().size(), 1u);
    EXPECT_EQ(addressesOf(requests[2]->authorities(), DNS_TYPE_A), std::vector<uint32_t>{kClient});
    EXPECT_EQ(requests[3]->header()->flags, DNS_FLAGS_UPDATE);
    const auto& removal = requests[3]->authorities();
    ASSERT_EQ(removal.size(), 1u);
    EXPECT_EQ(removal[0]->getName(), kHost);
    // Class NONE deletes only the record whose data matches, so an address that someone else added
    // to the name in the meantime would stay.
    EXPECT_EQ(removal[0]->getClass(), DNS_CLASS_NONE);
    EXPECT_EQ(removal[0]->getTimeToLive(), 0u);
    EXPECT_EQ(addressesOf(removal, DNS_TYPE_A), std::vector<uint32_t>{kClient});
}

TEST(RegisterDnsNetTest, ZoneIsAskedForTheParentNameWhenTheHostNamesNone) {
    struct Case {
        std::string host;
        bool parentHasZone;
        std::string parent;
        uint32_t code;
    };
    // The parent is the host name without its first label: "pc1.example.test" gives
    // "example.test". "pc1" has no dot, so the third request asks for the empty name.
    const Case cases[] = {
        {kHost, true, kZone, 0},
        {kHost, false, kZone, sysint::kDnsNoZone},
        {"pc1", false, "", sysint::kDnsNoZone},
    };
    for (const Case& c : cases) {
        Zone zone;
        // The host itself never gets an SOA record here, which forces the second zone query;
        // parentHasZone decides whether that one succeeds.
        zone.soaFor = [&](const std::string& name) { return c.parentHasZone && name != c.host; };
        ScriptedDnsServer server(serve(zone));
        RegisterDns registration(server.port());
        EXPECT_EQ(ezoCodeOf([&] { registration.registerClientIp(c.host.c_str(), kLoopback, kClient); }),
                  c.code)
            << c.host;
        const auto requests = server.decodedRequests();
        // Two address and zone queries for the host plus one for the parent make 3; a zone found
        // adds the update. The registration is still alive at this point, so no restore is among
        // them.
        ASSERT_EQ(requests.size(), c.code == 0 ? 4u : 3u) << c.host;
        EXPECT_EQ(requests[2]->header()->id, 3);
        EXPECT_EQ(requests[2]->questions()[0]->getName(), c.parent);
        EXPECT_EQ(requests[2]->questions()[0]->getType(), DNS_TYPE_SOA);
        EXPECT_EQ(registration.isRegistered(), c.code == 0);
    }
}

TEST(RegisterDnsNetTest, RefusedUpdateLeavesNothingToRestore) {
    // Sets the addresses and the update code; soaFor keeps its default and accepts the name, so
    // the registration gets as far as the update.
    Zone zone{{kEarlier1}, 5};
    ScriptedDnsServer server(serve(zone));
    {
        RegisterDns registration(server.port());
        EXPECT_EQ(ezoCodeOf([&] { registration.registerClientIp(kHost.c_str(), kLoopback, kClient); }),
                  sysint::kDnsUpdateRefused);
        EXPECT_FALSE(registration.isRegistered());
    }
    // Counted after the destructor has run: a refused registration changed nothing, so no fourth
    // request goes out to restore it.
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(RegisterDnsNetTest, SecondRegistrationIsRefusedWithoutSending) {
    ScriptedDnsServer server(serve({}));
    RegisterDns registration(server.port());
    registration.registerClientIp(kHost.c_str(), kLoopback, kClient);
    EXPECT_EQ(
        ezoCodeOf([&] { registration.registerClientIp(kHost.c_str(), kLoopback, address(0x0A090008)); }),
        sysint::kDnsAlreadyRegistered);
    // These are the three requests of the first registration. The second call is refused before it
    // sends, even though it names another address.
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(RegisterDnsNetTest, NoServerAddressIsAnError) {
    // No scripted server is needed, since the missing address is noticed before a request could go
    // out.
    RegisterDns registration;
    EXPECT_EQ(
        ezoCodeOf([&] { registration.registerClientIp(kHost.c_str(), RegisterDns::kNoAddress, kClient); }),
        sysint::kDnsNoServer);
}

// Each answer below goes out in this order; only the last one is from the server, with the id asked.
TEST(RegisterDnsNetTest, OnlyTheServerAskedWithTheRightIdAnswers) {
    ScriptedDnsServer server([](const DnsMessage& request, ScriptedDnsServer& peer) {
        // Carries the right id but comes from another sender, so only a check of the source
        // address can reject it.
        auto forged = answerTo(request);
        forged->addAnswer(dnsserver::addressRecord(kHost, address(0x01020304)));
        peer.replyFromStranger(dnsserver::encode(*forged));
        auto stale = answerTo(request);
        Bytes staleBytes = dnsserver::encode(*stale);
        // Bytes 0 and 1 of a DNS message are the id. For request id 7 the low byte becomes 0x07 ^
        // 0x55 = 0x52, so this reply comes from the right server but answers a different question.
        staleBytes[1] ^= 0x55; // another id
        peer.reply(staleBytes);
        auto real = answerTo(request);
        real->addAnswer(dnsserver::addressRecord(kHost, kEarlier1));
        peer.reply(*real);
    });
    RegisterDns registration(server.port());
    DnsMessage request(7, DNS_FLAGS_QUERY);
    request.addQuestion(std::make_unique<DnsQuestion>(kHost, DNS_TYPE_A, DNS_CLASS_IN));
    // Sets the server; the empty name has no zone.
    EXPECT_EQ(ezoCodeOf([&] { registration.registerClientIp("", kLoopback, kClient); }), sysint::kDnsNoZone);
    DnsMessage reply;
    // Takes no server address and uses the one that the failed registration above has set.
    registration.sendAndReceiveDnsPackage(request, reply);
    // The forged reply would show another address and the stale one no answer at all, so a single
    // record with kEarlier1 can only come from the third reply.
    ASSERT_EQ(reply.answers().size(), 1u);
    EXPECT_EQ(addressesOf(reply.answers(), DNS_TYPE_A), std::vector<uint32_t>{kEarlier1});
}

// Strays keep arriving while time passes; the one deadline still ends the wait.
TEST(RegisterDnsNetTest, StrayDatagramsDoNotMoveTheDeadline) {
    FakeClock clock;
    ScriptedDnsServer server([&clock](const DnsMessage& request, ScriptedDnsServer& peer) {
        for (int i = 0; i < 3; ++i) {
            // Three strays take the clock 6 s on in steps of 2 s. A wait that began anew with each
            // of them would see only 2 s at a time.
            clock.advanceMilliseconds(2000);
            peer.replyFromStranger(dnsserver::encode(*answerTo(request)));
        }
    });
    RegisterDns registration(server.port());
    EXPECT_EQ(ezoCodeOf([&] { registration.registerClientIp(kHost.c_str(), kLoopback, kClient); }),
              sysint::kDnsNoResponse);
    // The query is not sent again after the time-out, and the first failure ends the registration.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(RegisterDnsNetTest, BadAnswersAreErrors) {
    struct Case {
        const char* what;
        std::function<Bytes(const DnsMessage&)> answer;
        uint32_t code;
    };
    const Case cases[] = {
        {"longer than 2500 bytes",
         [](const DnsMessage& request) {
             Bytes bytes = dnsserver::encode(*answerTo(request));
             // The added bytes are zeros behind a valid answer, so only the length can make the
             // client reject it.
             bytes.resize(3000);
             return bytes;
         },
         sysint::kDnsNoResponse},
        {"announces an answer it lacks",
         [](const DnsMessage& request) {
             Bytes bytes = dnsserver::encode(*answerTo(request));
             // Bytes 6 and 7 of the header hold the number of answers. The message now promises
             // one record but ends before it, which is an error in decoding and not a missing
             // response.
             bytes[7] = 1;
             return bytes;
         },
         qrtp::kInvalidDnsRecord},
    };
    for (const Case& c : cases) {
        ScriptedDnsServer server(
            [&](const DnsMessage& request, ScriptedDnsServer& peer) { peer.reply(c.answer(request)); });
        RegisterDns registration(server.port());
        EXPECT_EQ(ezoCodeOf([&] { registration.registerClientIp(kHost.c_str(), kLoopback, kClient); }),
                  c.code)
            << c.what;
        EXPECT_FALSE(registration.isRegistered());
    }
}

TEST(RegisterDnsNetTest, SilentServerTimesOut) {
    ScriptedDnsServer server([](const DnsMessage&, ScriptedDnsServer&) {});
    // The second argument shortens the wait for an answer, so the test does not sit through the
    // default one.
    RegisterDns registration(server.port(), 100);
    EXPECT_EQ(ezoCodeOf([&] { registration.registerClientIp(kHost.c_str(), kLoopback, kClient); }),
              sysint::kDnsNoResponse);
}

// A restore the server refuses is logged by the destructor, which must not throw.
TEST(RegisterDnsNetTest, FailedRestoreDoesNotEscapeTheDestructor) {
    int updates = 0;
    ScriptedDnsServer server([&updates](const DnsMessage& request, ScriptedDnsServer& peer) {
        // The counter moves only for updates, as && skips it for queries. The first update, the
        // registration, goes on to the normal script; the second, the restore, gets code 2.
        if (isUpdate(request) && ++updates > 1) {
            peer.reply(*answerTo(request, 2));
            return;
        }
        serve({{kEarlier1}})(request, peer);
    });
    {
        RegisterDns registration(server.port());
        registration.registerClientIp(kHost.c_str(), kLoopback, kClient);
    }
    // The fourth request shows that the restore was really sent and refused, not skipped.
    EXPECT_EQ(server.requests().size(), 4u);
}

} // namespace

namespace {

// The name holds only the address a killed run registered; the undo's update gets the code given,
// later updates succeed.
ScriptedDnsServer::Script holdingLeftover(uint16_t undoRcode) {
    // The counter is shared so that copies of the script count together; a plain captured int
    // would start anew in each copy.
    auto updates = std::make_shared<int>(0);
    return [undoRcode, updates](const DnsMessage& request, ScriptedDnsServer& server) {
        if (isUpdate(request)) {
            // The count is raised before it is compared, so the first update gets undoRcode and
            // those after it get 0.
            server.reply(*answerTo(request, ++*updates == 1 ? undoRcode : 0));
            return;
        }
        serve({{kClient}})(request, server);
    };
}

// Only an answer that the same update will get again drops the record; any other failure keeps it
// for a later run.
TEST(RegisterDnsNetTest, OnlyARefusedUndoDropsTheLeftover) {
    struct Case {
        uint16_t rcode;
        bool dropped;
    };
    const Case cases[] = {{1, true},  {2, false}, {3, false}, {4, true},  {5, true},   {6, false},
                          {7, false}, {8, false}, {9, true},  {10, true}, {11, false}, {15, false}};
    for (const Case& c : cases) {
        // Records outlive a RegisterDns object, so both slots are emptied before each case;
        // otherwise a record dropped in one case would be found in the next.
        DnsRegistrationRecord::clear();
        DnsRegistrationRecord::clear(DnsRegistrationRecord::Slot::Dropped);
        // Leaves what a killed run would: the host, the address it registered and no earlier
        // addresses.
        ASSERT_EQ((DnsRegistrationRecord{kHost, kClient, {}}.save()), 0);
        ScriptedDnsServer server(holdingLeftover(c.rcode));
        RegisterDns next(server.port());
        // A dropped leftover counts as dealt with and raises no error, while one that is kept
        // reports the refusal to the caller.
        EXPECT_EQ(ezoCodeOf([&] { next.undoLeftoverRegistration(kLoopback); }),
                  c.dropped ? 0u : sysint::kDnsUpdateRefused)
            << "rcode " << c.rcode;
        // The record is in exactly one slot afterwards: it moves to Dropped for the codes marked
        // true and stays in the default slot for the rest.
        EXPECT_EQ(DnsRegistrationRecord::load().has_value(), !c.dropped) << "rcode " << c.rcode;
        EXPECT_EQ(DnsRegistrationRecord::load(DnsRegistrationRecord::Slot::Dropped).has_value(), c.dropped)
            << "rcode " << c.rcode;
    }
}

// The address a refused undo left in DNS is ours: the next registration of the name replaces it,
// and its end never puts it back as an earlier owner's.
TEST(RegisterDnsNetTest, TheAddressOfADroppedLeftoverIsNeverPutBack) {
    ASSERT_EQ((DnsRegistrationRecord{kHost, kClient, {}}.save()), 0);
    ScriptedDnsServer server(holdingLeftover(5));
    const uint32_t next = address(0x0A090008);
    {
        RegisterDns registration(server.port());
        // The registration first tries to undo the leftover by itself, and the server refuses that
        // with code 5.
        registration.registerClientIp(kHost.c_str(), kLoopback, next);
        // The server does report kClient for the name, yet it must not count as an earlier owner's
        // address, because the dropped record marks it as ours.
        EXPECT_TRUE(registration.getPreviousAddresses().empty());
    }
    const auto requests = server.decodedRequests();
    // Holds plain pointers into requests, which therefore has to stay alive and unchanged while
    // they are used.
    std::vector<const DnsMessage*> updates;
    for (const auto& request : requests)
        if (isUpdate(*request))
            updates.push_back(request.get());
    // The refused undo, the registration and the removal at the end, in that order.
    ASSERT_EQ(updates.size(), 3u);
    const auto& registered = updates[1]->authorities();
    ASSERT_EQ(registered.size(), 2u);
    EXPECT_EQ(registered[0]->getType(), DNS_TYPE_ANY) << "the left address goes with the registration";
    EXPECT_EQ(addressesOf(registered, DNS_TYPE_A), std::vector<uint32_t>{next});
    const auto& restored = updates[2]->authorities();
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0]->getClass(), DNS_CLASS_NONE) << "only ours goes, nothing comes back";
    EXPECT_EQ(addressesOf(restored, DNS_TYPE_A), std::vector<uint32_t>{next});
    // Once the registration has replaced the left address, the dropped record has served its
    // purpose and must be gone.
    EXPECT_FALSE(DnsRegistrationRecord::load(DnsRegistrationRecord::Slot::Dropped).has_value());
}

} // namespace
