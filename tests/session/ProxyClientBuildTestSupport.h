/*
 * Puts configuration documents together as XML text and builds them in a ProxyClient whose
 * neighbours are recording fakes. BuildDocument supplies the text, and BuildTest starts the Access
 * Point, wires the services and calls initConfig. While the build runs, the service lambdas and
 * TimelineQuillon add lines to the shared CallRecord, which tests filter with linesStartingWith or
 * portInLine. The client's own state is read through ProxyClientTestAccess. The Access Point has
 * to be running before a build, because its port goes into the call.
 */
#pragma once

// ProxyClient::initConfig against the fakes of its neighbours, with the test Access Point (and its
// address service) behind "ap.example". Every neighbour writes what it is asked into one timeline,
// so a test can check the order of the build's steps across them.
#include "base/text/ByteBuffer.h"
#include "base/ezo/Ezo.h"
#include "base/text/StringUtilities.h"
#include "fixtures/log/CallRecord.h"
#include "fixtures/fakes/FakeAmbrel.h"
#include "fixtures/fakes/FakeDriverController.h"
#include "fixtures/fakes/FakeInstallDriver.h"
#include "fixtures/fakes/FakeLoadConfigProgress.h"
#include "fixtures/peers/LoopbackListener.h"
#include "fixtures/fakes/ProxyClientTestAccess.h"
#include "fixtures/tunnels/TunnelTestSupport.h"
#include "platform/drives/NetworkDrive.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "session/ProxyClientTestSupport.h"
#include "session/hub/ProxyClient.h"
#include "sysint/QuillonInstance.h"
#include "testap/ApAddressService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace buildtest {

// initConfig and the server entry lookups share this name, so both mean the same Access Point.
constexpr const char* kHost = "ap.example";
constexpr int kWaitMs = 60000;

// A ClientConfiguration document put together item by item.
class BuildDocument {
public:
    // resourcePort is the port at the resource and listenPort the local one: ("tcp",
    // "web.example", 80, 38000) gives resource-port 80 and port 38000 on 127.0.0.1. Values go in
    // unescaped, here and in the methods below, so an & or a quote has to be passed already
    // escaped.
    BuildDocument& staticResource(const std::string& type, const std::string& id, uint16_t resourcePort,
                                  uint16_t listenPort, const std::string& name = "") {
        resources += "<Resource type=\"" + type + "\"><resource-id>" + id + "</resource-id>" +
                     (name.empty() ? "" : "<resource-name>" + name + "</resource-name>") + "<resource-port>" +
                     std::to_string(resourcePort) + "</resource-port><ip>127.0.0.1</ip><port>" +
                     std::to_string(listenPort) + "</port></Resource>";
        return *this;
    }
    BuildDocument& dynamicResource(const std::string& id, const std::string& protocol, const std::string& ip,
                                   const std::string& ports) {
        resources += "<Resource type=\"dynamic\" protocol=\"" + protocol + "\"><resource-id>" + id +
                     "</resource-id><ip>" + ip + "</ip><port>" + ports + "</port></Resource>";
        return *this;
    }
    BuildDocument& option(const std::string& name, const std::string& value) {
        rest += "<option name=\"" + name + "\" value=\"" + value + "\"/>";
        return *this;
    }
    BuildDocument& startupCommand(const std::string& command, bool asAdmin = false) {
        startupCommands += "<Command>" + command + "</Command>";
        // One digit per command, in the order of the commands: an administrator's command followed
        // by an ordinary one gives "10".
        startupMask += asAdmin ? "1" : "0";
        return *this;
    }
    BuildDocument& shutdownCommand(const std::string& command) {
        shutdownCommands += "<Command>" + command + "</Command>";
        shutdownMask += "1"; // as administrator: the privileged service's timeline shows it
        return *this;
    }
    BuildDocument& mapDrive(const std::string& share) {
        drives += "<MapDrive><Share>" + share + "</Share></MapDrive>";
        return *this;
    }
    BuildDocument& localLookup(const std::string& name, const std::string& ip) {
        lookups += "<LocalLookup><name>" + name + "</name><ip>" + ip + "</ip></LocalLookup>";
        return *this;
    }
    BuildDocument& element(const std::string& name, const std::string& value) {
        rest += "<" + name + " value=\"" + value + "\"/>";
        return *this;
    }
    BuildDocument& rule(const std::string& kind) {
        rest +=
            "<" + kind + " ipset=\"10.9.0.0-10.9.0.255\" portset=\"*\" protocol=\"TCP\" action=\"DENY\"/>";
        return *this;
    }
    // Resources is written even when empty, while the other groups appear only once something was
    // added, so an unused group is absent, not empty. Nothing is consumed: a test can take the
    // text, add more items and take it again.
    std::string text() const {
        std::string document = "<ClientConfiguration><Resources>" + resources + "</Resources>";
        if (!startupCommands.empty())
            document += "<StartupCommands><CommandsMask>" + startupMask + "</CommandsMask>" +
                        startupCommands + "</StartupCommands>";
        if (!shutdownCommands.empty())
            document += "<ShutdownCommands><CommandsMask>" + shutdownMask + "</CommandsMask>" +
                        shutdownCommands + "</ShutdownCommands>";
        if (!drives.empty())
            document += "<MapDrives>" + drives + "</MapDrives>";
        if (!lookups.empty())
            document += "<LocalLookups>" + lookups + "</LocalLookups>";
        return document + rest + "</ClientConfiguration>";
    }

private:
    // Each string holds finished elements without their enclosing group; text() adds the group.
    std::string resources;
    std::string startupCommands;
    std::string startupMask;
    std::string shutdownCommands;
    std::string shutdownMask;
    std::string drives;
    std::string lookups;
    // Elements that stand directly under the root, after the groups and in the order they were
    // added.
    std::string rest;
};

// A detail of the error; "" when absent.
inline std::string detailOf(const Ezo& error, const char* key) {
    // find gives null for a missing key, and a std::string must not be made from null. A detail
    // that is present but empty gives the same result as a missing one.
    const char* value = error.getDetails().find(key);
    return value != nullptr ? value : "";
}

// The privileged service: writes what it is asked into the timeline; the outcomes are the test's.
class TimelineQuillon {
public:
    explicit TimelineQuillon(CallRecord& timeline) : timeline(timeline) {}

    // Read at each call, so a test can change the outcome between two requests, even from another
    // thread.
    std::atomic<bool> acquireSucceeds{true};
    std::atomic<bool> suffixAdded{true};
    // A plain string without a lock: writing it while a build compares against it would be a data
    // race.
    std::string refusedSuffix; // set before the build

    // The factory captures this object, so it has to outlive the client that holds the factory.
    QuillonInstanceFactory factory() {
        return [this] { return std::make_unique<Instance>(*this); };
    }

private:
    // Holds no state of its own. The client may drop an instance at any time, and the outcomes and
    // recorded lines stay with the owner.
    class Instance : public QuillonInstance {
    public:
        explicit Instance(TimelineQuillon& owner) : owner(owner) {}
        bool acquire(uint32_t, uint32_t address, const std::string& host, uint32_t& ezoCode,
                     uint32_t& winError) override {
            // Recorded before the outcome is chosen, so a refused acquire shows in the timeline
            // too.
            owner.timeline.record("acquire " + platform::ipv4Text(address) + " " + host);
            // Both codes are 0 even for a refusal, so the caller learns of the failure only from
            // the return value.
            ezoCode = 0;
            winError = 0;
            return owner.acquireSucceeds;
        }
        bool release(uint32_t, uint32_t address) override {
            owner.timeline.record("release " + platform::ipv4Text(address));
            return true;
        }
        bool execute(uint32_t, const std::string& commandLine) override {
            owner.timeline.record("execute " + commandLine);
            return true;
        }
        bool flush(uint32_t) override {
            owner.timeline.record("flush");
            return true;
        }
        bool addDnsSuffix(uint32_t, const std::string& suffix) override {
            owner.timeline.record("addDnsSuffix " + suffix);
            // suffixAdded refuses all suffixes at once, refusedSuffix a single one: with
            // "corp.test" refused, "lab.test" is still added.
            return owner.suffixAdded && suffix != owner.refusedSuffix;
        }
        bool removeDnsSuffix(uint32_t, const std::string& suffix) override {
            owner.timeline.record("removeDnsSuffix " + suffix);
            return true;
        }
        // Leaves no line, so a test can't look for this call in the timeline.
        bool releaseall(uint32_t) override { return true; }

    private:
        TimelineQuillon& owner;
    };

    CallRecord& timeline;
};

// The lines of the timeline that begin with one of the prefixes, in order.
inline std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines,
                                                  const std::vector<std::string>& prefixes) {
    std::vector<std::string> picked;
    for (const std::string& line : lines)
        for (const std::string& prefix : prefixes)
            if (line.compare(0, prefix.size(), prefix) == 0) {
                picked.push_back(line);
                // A line that matches several prefixes is picked once; without the break,
                // {"execute", "execute tool"} would count it twice.
                break;
            }
    return picked;
}

// A TCP port of 127.0.0.1 that was free a moment ago.
inline uint16_t freeTcpPort() {
    // The listener ends with this function, so nothing reserves the port for the caller.
    LoopbackListener listener;
    return listener.port();
}

// Something listens on 127.0.0.1:port.
inline bool listensOn(uint16_t port) {
    uint32_t error = 0;
    const int socket = platform::createTcpSocket(error);
    platform::Ipv4Endpoint peer;
    platform::parseIpv4("127.0.0.1", peer.address);
    peer.port = platform::portToNetwork(port);
    // 0 means connected. The result is kept first so that the socket is closed on success and
    // failure alike.
    const bool connected = platform::connectWithTimeout(socket, peer, kWaitMs) == 0;
    platform::closeSocket(socket);
    return connected;
}

// The port of the first timeline line that begins with prefix and ends with "127.0.0.1:port".
inline uint16_t portInLine(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0)
            return static_cast<uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
    // No line matched; 0 is not a port anything can listen on.
    return 0;
}

// SetUp prepares a client, so a test only sets outcomes and calls build or buildError. A test that
// needs a fresh client can call makeClient again.
class BuildTest : public tunneltest::TunnelToTestAp {
protected:
    void SetUp() override {
        TunnelToTestAp::SetUp();
        // Lets go of the base class's Access Point, so that the one started below, which has the
        // address service, takes its place.
        ap.reset();
        addresses = std::make_unique<testap::ApAddressService>();
        ap = startTestAp(server, {addresses->factory()});
        // The port is known only once the Access Point has started, so this can't be set earlier.
        tunneltest::resolvedPort() = ap->port();
        makeClient();
    }

    void TearDown() override {
        // The client goes first, while the Access Point can still answer it. The address service
        // goes last, since the Access Point was started with its factory.
        client.reset();
        ap.reset();
        addresses.reset();
        TunnelToTestAp::TearDown();
    }

    void makeClient() {
        // Made ahead of time so that a test can adjust the fake through controller before the
        // build asks for it.
        controllerMade = std::make_unique<FakeDriverController>();
        controller = controllerMade.get();
        controller->timeline = &timeline;
        ProxyClientServices services;
        services.app = &app;
        services.installer = &installer;
        services.localAddresses = &localAddresses;
        services.dnsProxyPort = 0;
        services.makeQuillon = quillon.factory();
        // Looks up the server entry at the moment the driver is wanted, so the recorded line tells
        // whether the helper already existed then.
        services.makeDriverController = [this]() -> std::unique_ptr<DriverController> {
            const std::shared_ptr<ServerEntry> entry =
                ProxyClientTestAccess::findServerEntry(*client, kHost, ap->port());
            timeline.record(entry && entry->helper ? "setupDriver with helper"
                                                   : "setupDriver without helper");
            // Gives away the only controller; a second request to the same client would get null.
            // The raw pointer in controller stays usable while the client keeps the object.
            return std::move(controllerMade);
        };
        services.restartDnsCache = [this](const DnsCacheRestartContext&, std::string& error) {
            timeline.record("reload");
            // Filled in whatever the outcome; reloadStarts alone decides the return value.
            error = "no worker";
            return reloadStarts.load();
        };
        services.drives.calls.useConnection = [this](void*, const platform::NetResource& resource,
                                                     const char16_t*, const char16_t*, uint32_t, char16_t*,
                                                     uint32_t*, uint32_t*) {
            timeline.record("mapDrive " + wideToUtf8String(resource.remoteName));
            // 0 is the Windows success code. Nothing is mapped, and the output arguments keep what
            // the caller put there.
            return 0u;
        };
        services.drives.calls.cancelConnection = [this](const char16_t* name, uint32_t, bool) {
            timeline.record("unmapDrive " + wideToUtf8String(name));
            return 0u;
        };
        client = std::make_unique<ProxyClient>(services);
    }

    uint32_t build(const std::string& document, const std::string& name = "cfg",
                   const char* exceptions = nullptr, bool fromUserInterface = true) {
        ByteBuffer text;
        text.append(document);
        // Repeated for each build, so one test can build several times with the same progress
        // fake.
        progress.activate();
        return client->initConfig(kHost, ap->port(), name.c_str(), &text, &redirectUrl, &redirectTarget,
                                  &progress, false, &fallbackName, exceptions, fromUserInterface);
    }
    // The Ezo code the build fails with; nullopt when it returned.
    std::optional<uint32_t> buildError(const std::string& document, const std::string& name = "cfg",
                                       const char* exceptions = nullptr, Ezo* thrown = nullptr) {
        try {
            build(document, name, exceptions);
        } catch (const Ezo& error) {
            // Copied out because the caught error ends with the handler; tests need it for the
            // details. Exceptions other than Ezo pass through and fail the test.
            if (thrown != nullptr)
                *thrown = error;
            return error.getCode();
        }
        return std::nullopt;
    }

    // The client's live list, not a copy: it changes with each build and unload.
    std::list<CountedPtr<ConfigCache>>& configurations() {
        return ProxyClientTestAccess::configurations(*client);
    }
    // Can be null when the client has no such entry. Holding the result keeps the entry alive, so
    // fetch it anew for each check.
    std::shared_ptr<ServerEntry> serverEntry() {
        return ProxyClientTestAccess::findServerEntry(*client, kHost, ap->port());
    }

    CallRecord timeline; // outlives the client, whose neighbours write into it
    FakeAmbrel app;
    FakeInstallDriver installer;
    NoLocalAddresses localAddresses;
    // Declared after timeline, whose reference it takes when constructed.
    TimelineQuillon quillon{timeline};
    FakeLoadConfigProgress progress;
    std::unique_ptr<testap::ApAddressService> addresses;
    std::unique_ptr<FakeDriverController> controllerMade;
    FakeDriverController* controller = nullptr; // owned by the client once setupDriver made it
    std::atomic<bool> reloadStarts{true};
    // This and the next two strings are filled through pointers given to initConfig; build doesn't
    // clear them in between.
    std::string redirectUrl;
    std::string redirectTarget;
    std::string fallbackName;
    // Declared last so that it is destroyed first should TearDown not have reset it: its services
    // point at the members above.
    std::unique_ptr<ProxyClient> client;
};

} // namespace buildtest
