// test-label: peer
// The session controller's main road, end to end. The testap program serves an adaptation of the
// sample configuration (data/configs/e2e/staff.xml) whose resource names it
// relays to python's web server and to dnsmasq on this machine; ProxyClient::loadConfiguration
// loads it with the fakes of the later subsystems. curl and dig then use its tunnels, its commands
// are programs that record how they were started, and unloading takes every listener away again.
#include "base/ezo/Ezo.h"
#include "fixtures/SourceTree.h"
#include "fixtures/ap/EndToEndClient.h"
#include "fixtures/ap/EndToEndDocument.h"
#include "fixtures/ap/EndToEndPorts.h"
#include "fixtures/ap/EndToEndRecorder.h"
#include "fixtures/ap/EndToEndSockets.h"
#include "fixtures/ap/EndToEndTestAp.h"
#include "fixtures/fakes/ProxyClientTestAccess.h"
#include "fixtures/log/RecordedLogLines.h"
#include "fixtures/peers/DnsTestSupport.h"
#include "fixtures/peers/FolderHttpServer.h"
#include "fixtures/process/ProgramOutput.h"
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "qrtp/dnsproxy/DNSProxy.h"
#include "qrtp/tls/SSLSocketNative.h"
#include "session/config/HostRecordDynamic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using endtoend::EndToEndClient;
using Arguments = EndToEndRecorder::Arguments;

constexpr const char* kAccessPoint = "localhost";
constexpr const char* kStaff = "staff";
constexpr const char* kStatic = "staff-static";
constexpr uint32_t kPortChanged = 5030131;
constexpr const char* kLogoff = "the client logged its session off";
constexpr const char* kNotes = "corp notes";
constexpr size_t kRdpLines = 37;

// What the programs of the test set: the recorder's folder first in PATH (it holds "mstsc") and a
// variable that a command refers to. Kept for the whole program, before any thread runs.
std::map<std::string, std::optional<std::string>> savedVariables;

void setVariable(const std::string& name, const char* value) {
    if (savedVariables.count(name) == 0) {
        const char* current = std::getenv(name.c_str());
        savedVariables[name] = current != nullptr ? std::optional<std::string>(current) : std::nullopt;
    }
    if (value != nullptr)
        setenv(name.c_str(), value, 1);
    else
        unsetenv(name.c_str());
}

// A page whose every byte value shows up, so that a fetch that changed one byte fails.
std::string pageBytes() {
    std::string page;
    for (int i = 0; i < 70000; ++i)
        page.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    return page;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    return read.str();
}

// The command line the administrator's service is given: the program, quoted when it has a blank.
std::string adminLine(const std::string& program, const std::string& parameters) {
    const bool quoted = program.find(' ') != std::string::npos;
    return (quoted ? "\"" + program + "\"" : program) + " " + parameters;
}

class LoadConfigurationPeer : public testing::Test {
protected:
    static void SetUpTestSuite() {
        recorder = new EndToEndRecorder(std::filesystem::path(std::getenv("AMBREL_ROOT")) / "e2e-programs");
        for (const char* name : {"startup-notes", "startup-admin", "startup-web", "mstsc", "shutdown-admin",
                                 "shutdown-user", "static-shutdown"})
            recorder->add(name);
        const char* path = std::getenv("PATH");
        setVariable("PATH",
                    (recorder->binFolder() + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str());
        setVariable("E2E_NOTES", kNotes);
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"})
            setVariable(name, nullptr);
    }
    static void TearDownTestSuite() {
        for (const auto& [name, value] : savedVariables)
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        savedVariables.clear();
        delete recorder;
        recorder = nullptr;
    }

    void SetUp() override {
        recorder->clear();
        const std::filesystem::path folder(root.path());
        std::filesystem::create_directories(folder / "site");
        std::ofstream(folder / "site" / "index.html", std::ios::binary) << page;
        web.emplace((folder / "site").string());
        ASSERT_TRUE(web->started());
        dnsmasq.emplace("e2e-dnsmasq");

        ap.emplace(folder / "testap");
        ap->setCatalogue("5039999 End-to-end test message\n");
        ap->setDestinations("tcp web.corp.test 80 127.0.0.1:" + std::to_string(web->getPort()) + "\n" +
                            "udp ns.corp.test 53 127.0.0.1:" + std::to_string(dnsmasq->getPort()) + "\n");
        ASSERT_TRUE(ap->start()) << ap->log();
        // The TLS settings read the trusted authorities when they are made.
        ASSERT_TRUE(EndToEndClient::trust(ap->caFile()));
        ASSERT_TRUE(SSLSocketNative::initialize());
        session = std::make_unique<EndToEndClient>();
        FakeDesktopDialogs& dialogs = session->app.verifyingDialogs;
        dialogs.onCommandAlert = [](const std::string&) { return dialog_result::kOk; };
        dialogs.onConnectionAlert = [](const std::string&) { return dialog_result::kOk; };
    }
    void TearDown() override {
        if (HasFailure())
            std::cerr << "--- the client's log:\n"
                      << tail(clientLog.all()) << "--- the Access Point's log:\n"
                      << (ap ? tail(ap->log()) : "");
        session.reset(); // unloads what is still loaded while the Access Point still answers
        SSLSocketNative::release();
        ap.reset();
    }

    // Serves both documents with the ports given (0: a free one, chosen now).
    void serve(uint16_t configuredWebPort = 0) {
        webPort = configuredWebPort != 0 ? configuredWebPort : endtoend::freeTcpPort("127.0.0.2");
        deskPort = endtoend::freeTcpPort("127.0.0.3");
        nsPort = endtoend::freeUdpPort("127.0.0.4");
        staticWebPort = endtoend::freeTcpPort("127.0.0.5");
        staticNsPort = endtoend::freeUdpPort("127.0.0.5");
        const std::map<std::string, std::string> values{
            {"BIN", recorder->binFolder()},
            {"WEB_PORT", std::to_string(webPort)},
            {"DESK_PORT", std::to_string(deskPort)},
            {"NS_PORT", std::to_string(nsPort)},
            {"STATIC_WEB_PORT", std::to_string(staticWebPort)},
            {"STATIC_NS_PORT", std::to_string(staticNsPort)},
        };
        const std::string templates = sourcetree::folder() + "/data/configs/e2e/";
        ap->addConfiguration(kStaff, endtoend::filledTemplate(templates + "staff.xml", values));
        ap->addConfiguration(kStatic, endtoend::filledTemplate(templates + "staff-static.xml", values));
    }

    // The handle of the loaded configuration; 0 (with the failure reported) when the load failed.
    uint32_t load(const char* name) {
        std::string url;
        std::string target;
        try {
            const uint32_t handle = session->client->loadConfiguration(kAccessPoint, ap->port(), name, &url,
                                                                       &target, nullptr, nullptr, true);
            EXPECT_NE(handle, static_cast<uint32_t>(-1));
            return handle;
        } catch (const Ezo& error) {
            std::string text;
            ADD_FAILURE() << "loading " << name << " failed: " << error.toString(text);
        }
        return 0;
    }

    std::string bin(const std::string& program) const { return recorder->binFolder() + "/" + program; }

    // The texts of the command confirmations shown so far, in order.
    std::vector<std::string> confirmedCommands() {
        std::vector<std::string> texts;
        for (const FakeDesktopDialogs::Record& record : session->app.verifyingDialogs.records())
            if (record.kind == "command" && record.shown)
                texts.push_back(record.texts.at(0));
        return texts;
    }
    std::vector<RecordingQuillon::Call> quillonCalls(RecordingQuillon::Call::Kind kind) {
        std::vector<RecordingQuillon::Call> calls = session->quillon.calls();
        calls.erase(std::remove_if(calls.begin(), calls.end(),
                                   [kind](const RecordingQuillon::Call& call) { return call.kind != kind; }),
                    calls.end());
        return calls;
    }
    std::vector<std::string> quillonTexts(RecordingQuillon::Call::Kind kind) {
        std::vector<std::string> texts;
        for (const RecordingQuillon::Call& call : quillonCalls(kind))
            texts.push_back(call.text);
        return texts;
    }
    std::vector<uint32_t> quillonAddresses(RecordingQuillon::Call::Kind kind) {
        std::vector<uint32_t> addresses;
        for (const RecordingQuillon::Call& call : quillonCalls(kind))
            addresses.push_back(call.address);
        return addresses;
    }

    // Where the dynamic tunnels of the loaded configurations and the DNS proxy listen.
    std::set<std::string> dynamicAndDnsSockets() {
        std::set<std::string> sockets;
        for (const CountedPtr<ConfigCache>& config : ProxyClientTestAccess::configurations(*session->client))
            for (const auto& resource : config->resources)
                if (const auto* dynamic = dynamic_cast<const HostRecordDynamic*>(&*resource)) {
                    sockets.insert("tcp " + FakeDriverController::endpoint(dynamic->tcpListenAddress,
                                                                           dynamic->tcpListenPort));
                    sockets.insert("udp " + FakeDriverController::endpoint(dynamic->udpListenAddress,
                                                                           dynamic->udpListenPort));
                }
        const Reference<DNSProxy>& proxy = ProxyClientTestAccess::dnsProxy(*session->client);
        EXPECT_TRUE(proxy);
        if (proxy)
            sockets.insert("udp 127.0.0.1:" + std::to_string(proxy->getLocalPort()));
        return sockets;
    }

    static std::string curl(const std::string& address, uint16_t port) {
        return programOutput({"curl", "--silent", "--show-error", "--max-time", "60",
                              "http://" + address + ":" + std::to_string(port) + "/"});
    }
    static std::string dig(const std::string& address, uint16_t port) {
        return programOutput(
            {"dig", "@" + address, "-p", std::to_string(port), "+short", "+tries=1", "+time=30", "a.test"});
    }

    // Checks the startup commands of one run of the configuration's build (the run-th, from 1).
    void expectStartupCommands(size_t run, uint16_t usedWebPort) {
        const std::string webUrl = "http://127.0.0.2:" + std::to_string(usedWebPort) + "/";
        const std::vector<std::string> confirmed = confirmedCommands();
        ASSERT_EQ(confirmed.size(), 4 * run);
        const std::vector<std::string> mine(confirmed.end() - 4, confirmed.end());
        // In the document's order; the "maconly:" one is dropped, "WinOnly:" loses its prefix.
        EXPECT_EQ(mine[0], "\"" + bin("startup-notes") + "\" \"" + kNotes + " readme.txt\"");
        EXPECT_EQ(mine[1], "\"" + bin("startup-admin") + "\" /resync");
        EXPECT_EQ(mine[2], "\"" + bin("startup-web") + "\" " + webUrl);
        EXPECT_EQ(mine[3].rfind("mstsc ", 0), 0u) << mine[3];

        // The second (mask 0100) went to the administrator's service and was not started here.
        EXPECT_EQ(quillonTexts(RecordingQuillon::Call::Execute),
                  std::vector<std::string>(run, adminLine(bin("startup-admin"), "/resync")));
        EXPECT_EQ(recorder->waitForRuns("startup-notes", run),
                  std::vector<Arguments>(run, Arguments{std::string(kNotes) + " readme.txt"}));
        EXPECT_EQ(recorder->waitForRuns("startup-web", run), std::vector<Arguments>(run, Arguments{webUrl}));
        const std::vector<Arguments> desktops = recorder->waitForRuns("mstsc", run);
        ASSERT_EQ(desktops.size(), run);
        ASSERT_EQ(desktops.back().size(), 1u);
        expectRdpFile(desktops.back()[0]);
        EXPECT_TRUE(recorder->runs("startup-admin").empty());
    }

    // The remote-desktop file the rewritten "mstsc" command was given.
    void expectRdpFile(const std::string& path) {
        EXPECT_EQ(std::filesystem::path(path).filename(), "thssl.rdp");
        const std::string text = fileText(path);
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
            lines.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        EXPECT_EQ(start, text.size()) << "text after the last CRLF";
        ASSERT_EQ(lines.size(), kRdpLines) << text;
        for (const std::string& line : lines)
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        EXPECT_EQ(lines[0], "screen mode id:i:2");
        EXPECT_EQ(lines[8], "username:s:CORP\\alice");
        EXPECT_EQ(lines[17], "full address:s:127.0.0.3:" + std::to_string(deskPort));
        const std::string password = "password 51:b:";
        ASSERT_EQ(lines[36].rfind(password, 0), 0u) << lines[36];
        const std::string hex = lines[36].substr(password.size());
        EXPECT_EQ(hex.size() % 2, 0u);
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
        EXPECT_EQ(text.find("rdp-Secret1"), std::string::npos);
    }

    // The last lines of a log, for a failure's report.
    static std::string tail(const std::string& log) {
        size_t start = log.size();
        for (int lines = 0; lines < 300 && start > 0; ++lines)
            start = log.rfind('\n', start - 1);
        return start == std::string::npos ? log : log.substr(start + 1);
    }

    static inline EndToEndRecorder* recorder = nullptr;
    ScopedAmbrelRoot root;
    RecordedLogLines clientLog;
    const std::string page = pageBytes();
    std::optional<FolderHttpServer> web;
    std::optional<dnstest::Dnsmasq> dnsmasq;
    std::optional<EndToEndTestAp> ap;
    std::unique_ptr<EndToEndClient> session;
    uint16_t webPort = 0;
    uint16_t deskPort = 0;
    uint16_t nsPort = 0;
    uint16_t staticWebPort = 0;
    uint16_t staticNsPort = 0;
};

TEST_F(LoadConfigurationPeer, RealProgramsUseTheTunnelsAndTheStartupCommandsRunInOrder) {
    serve();
    const uint32_t handle = load(kStaff);
    ASSERT_NE(handle, 0u);

    EXPECT_EQ(curl("127.0.0.2", webPort), page);
    EXPECT_GE(session->app.verifyingDialogs.shownCount("connection"), 1u); // confirm-connections
    EXPECT_EQ(dig("127.0.0.4", nsPort), "10.1.2.3\n");
    EXPECT_EQ(session->app.alerts(), std::vector<uint32_t>{}); // nothing failed on the way
    EXPECT_EQ(session->dnsReloads, 1);
    EXPECT_EQ(quillonAddresses(RecordingQuillon::Call::Acquire).size(), 1u); // acquire-ip
    ASSERT_NE(session->controller, nullptr); // the dynamic resources set up the driver
    EXPECT_TRUE(session->controller->called("activateDriver"));
    expectStartupCommands(1, webPort);
    // Each was asked for first (startup-command-confirm); no drive asks for the desktop user.
    ASSERT_EQ(ProxyClientTestAccess::configurations(*session->client).size(), 1u);
    EXPECT_EQ(ProxyClientTestAccess::configurations(*session->client).front()->commandFlags, 0x8000u);

    // Loading it again finds it loaded: its handle, and its startup commands once more.
    EXPECT_EQ(load(kStaff), handle);
    EXPECT_EQ(ProxyClientTestAccess::configurations(*session->client).size(), 1u);
    expectStartupCommands(2, webPort);
    EXPECT_EQ(curl("127.0.0.2", webPort), page);
    EXPECT_EQ(session->dnsReloads, 1);
    EXPECT_EQ(quillonAddresses(RecordingQuillon::Call::Acquire).size(), 1u);
}

TEST_F(LoadConfigurationPeer, AConfiguredPortInUseFallsBackAndTheCommandsFollowIt) {
    const endtoend::HeldTcpPort held("127.0.0.2");
    serve(held.port());
    const uint32_t handle = load(kStaff);
    ASSERT_NE(handle, 0u);

    const std::vector<Ezo> changes = session->app.alertsWith(kPortChanged);
    ASSERT_EQ(changes.size(), 1u);
    const SlimStringMapper& details = changes[0].getDetails();
    ASSERT_NE(details.find("resource"), nullptr);
    EXPECT_STREQ(details.find("resource"), "Intranet web");
    ASSERT_NE(details.find("configured_port"), nullptr);
    EXPECT_EQ(details.find("configured_port"), std::to_string(held.port()));
    ASSERT_NE(details.find("used_port"), nullptr);
    const uint16_t used = static_cast<uint16_t>(std::atoi(details.find("used_port")));
    EXPECT_NE(used, held.port());
    ASSERT_NE(used, 0);

    EXPECT_EQ(curl("127.0.0.2", used), page);
    expectStartupCommands(1, used);

    EXPECT_TRUE(session->client->unloadConfiguration(handle));
    EXPECT_EQ(recorder->waitForRuns("shutdown-user", 1),
              std::vector<Arguments>{Arguments{std::to_string(used)}});
}

TEST_F(LoadConfigurationPeer, UnloadingStopsEveryListenerAndOnlyTheLastConfigurationLogsOff) {
    serve();
    const std::set<std::string> before = endtoend::ownListeningSockets();
    const uint32_t staff = load(kStaff);
    ASSERT_NE(staff, 0u);
    const std::set<std::string> withStaff = endtoend::ownListeningSockets();
    const uint32_t fallback = load(kStatic);
    ASSERT_NE(fallback, 0u);
    EXPECT_NE(fallback, staff);
    const std::set<std::string> staticSockets = endtoend::added(withStaff, endtoend::ownListeningSockets());

    // Its static tunnels, the Access Point's dynamic pair and the DNS proxy listen among them.
    const std::set<std::string> staffSockets = endtoend::added(before, withStaff);
    for (const std::string& socket : dynamicAndDnsSockets())
        EXPECT_EQ(staffSockets.count(socket), 1u) << socket;
    for (const std::string& socket :
         {"tcp 127.0.0.2:" + std::to_string(webPort), "tcp 127.0.0.3:" + std::to_string(deskPort),
          "udp 127.0.0.4:" + std::to_string(nsPort)})
        EXPECT_EQ(staffSockets.count(socket), 1u) << socket;
    EXPECT_EQ(staticSockets, (std::set<std::string>{"tcp 127.0.0.5:" + std::to_string(staticWebPort),
                                                    "udp 127.0.0.5:" + std::to_string(staticNsPort)}));

    const std::vector<uint32_t> acquired = quillonAddresses(RecordingQuillon::Call::Acquire);
    ASSERT_EQ(acquired.size(), 1u);

    EXPECT_TRUE(session->client->unloadConfiguration(staff));
    ASSERT_NE(session->controller, nullptr);
    EXPECT_TRUE(session->controller->called("removeConfiguration " + std::to_string(staff)));
    // Its virtual address, which no other configuration of the Access Point uses, is released.
    EXPECT_EQ(quillonAddresses(RecordingQuillon::Call::Release), acquired);
    std::set<std::string> left = before;
    left.insert(staticSockets.begin(), staticSockets.end());
    EXPECT_EQ(endtoend::ownListeningSockets(), left);
    // The suffix went before the shutdown commands ran (mask 10: the first through the service).
    const std::vector<RecordingQuillon::Call> calls = session->quillon.calls();
    const auto removal = std::find_if(calls.begin(), calls.end(), [](const RecordingQuillon::Call& call) {
        return call.kind == RecordingQuillon::Call::RemoveDnsSuffix;
    });
    const auto shutdown = std::find_if(calls.begin(), calls.end(), [&](const RecordingQuillon::Call& call) {
        return call.kind == RecordingQuillon::Call::Execute &&
               call.text == adminLine(bin("shutdown-admin"), "/unregister");
    });
    // The names removed are the ones the build added, one per request as the service takes them.
    const std::vector<std::string> names{"corp.test", "lab.corp.test"};
    EXPECT_EQ(quillonTexts(RecordingQuillon::Call::AddDnsSuffix), names);
    EXPECT_EQ(quillonTexts(RecordingQuillon::Call::RemoveDnsSuffix), names);
    ASSERT_NE(removal, calls.end());
    ASSERT_NE(shutdown, calls.end());
    EXPECT_LT(removal - calls.begin(), shutdown - calls.begin());
    EXPECT_EQ(recorder->waitForRuns("shutdown-user", 1),
              std::vector<Arguments>{Arguments{std::to_string(webPort)}});
    // Its remote-desktop file is gone.
    const std::vector<Arguments> desktops = recorder->waitForRuns("mstsc", 1);
    ASSERT_EQ(desktops.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(desktops[0].at(0))) << desktops[0].at(0);

    // The other configuration of the Access Point still works. Its new flow reaches the Access
    // Point after anything the unload sent there, so a log-off would be in the log by now.
    const size_t logged = ap->logged();
    EXPECT_EQ(dig("127.0.0.5", staticNsPort), "10.1.2.3\n");
    ASSERT_TRUE(ap->waitFor("relayed to", logged)) << ap->log();
    EXPECT_EQ(ap->count(kLogoff), 0u);
    EXPECT_TRUE(recorder->runs("static-shutdown").empty());

    EXPECT_TRUE(session->client->unloadConfiguration(fallback));
    EXPECT_EQ(endtoend::ownListeningSockets(), before);
    EXPECT_TRUE(ap->waitFor(kLogoff)) << ap->log();
    EXPECT_EQ(recorder->waitForRuns("static-shutdown", 1), std::vector<Arguments>{Arguments{"done"}});
    EXPECT_TRUE(ProxyClientTestAccess::configurations(*session->client).empty());
}

} // namespace
