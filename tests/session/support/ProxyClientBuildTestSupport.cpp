#include "session/support/ProxyClientBuildTestSupport.h"

#include "base/ezo/Ezo.h"
#include "base/text/ByteBuffer.h"
#include "base/text/StringUtilities.h"
#include "fixtures/ap/EndToEndPorts.h"
#include "fixtures/fakes/FakeAmbrel.h"
#include "fixtures/fakes/FakeLoadConfigProgress.h"
#include "fixtures/fakes/ProxyClientTestAccess.h"
#include "fixtures/fakes/ProxyClientTestSupport.h"
#include "fixtures/log/CallRecord.h"
#include "fixtures/privileged/FakeDriverController.h"
#include "fixtures/privileged/FakeInstallDriver.h"
#include "fixtures/tunnels/TunnelTestSupport.h"
#include "platform/drives/NetworkDrive.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "session/hub/ProxyClient.h"
#include "sysint/QuillonInstance.h"
#include "testap/services/ApAddressService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace buildtest {

// The strings go into the XML unescaped, so they must not hold markup characters. An empty name
// leaves out the resource-name element altogether.
BuildDocument& BuildDocument::staticResource(const std::string& type, const std::string& id,
                                             uint16_t resourcePort, uint16_t listenPort,
                                             const std::string& name) {
    resources += "<Resource type=\"" + type + "\"><resource-id>" + id + "</resource-id>" +
                 (name.empty() ? "" : "<resource-name>" + name + "</resource-name>") + "<resource-port>" +
                 std::to_string(resourcePort) + "</resource-port><ip>127.0.0.1</ip><port>" +
                 std::to_string(listenPort) + "</port></Resource>";
    return *this;
}

BuildDocument& BuildDocument::dynamicResource(const std::string& id, const std::string& protocol,
                                              const std::string& ip, const std::string& ports) {
    resources += "<Resource type=\"dynamic\" protocol=\"" + protocol + "\"><resource-id>" + id +
                 "</resource-id><ip>" + ip + "</ip><port>" + ports + "</port></Resource>";
    return *this;
}

BuildDocument& BuildDocument::option(const std::string& name, const std::string& value) {
    rest += "<option name=\"" + name + "\" value=\"" + value + "\"/>";
    return *this;
}

BuildDocument& BuildDocument::startupCommand(const std::string& command, bool asAdmin) {
    startupCommands += "<Command>" + command + "</Command>";
    // One digit per command, in the same order as the commands: a plain command followed by one
    // for the administrator gives "01".
    startupMask += asAdmin ? "1" : "0";
    return *this;
}

BuildDocument& BuildDocument::shutdownCommand(const std::string& command) {
    shutdownCommands += "<Command>" + command + "</Command>";
    shutdownMask += "1"; // as administrator: the privileged service's timeline shows it
    return *this;
}

BuildDocument& BuildDocument::mapDrive(const std::string& share) {
    drives += "<MapDrive><Share>" + share + "</Share></MapDrive>";
    return *this;
}

BuildDocument& BuildDocument::localLookup(const std::string& name, const std::string& ip) {
    lookups += "<LocalLookup><name>" + name + "</name><ip>" + ip + "</ip></LocalLookup>";
    return *this;
}

BuildDocument& BuildDocument::element(const std::string& name, const std::string& value) {
    rest += "<" + name + " value=\"" + value + "\"/>";
    return *this;
}

// kind becomes the element's name, while the addresses, ports, protocol and action are the same
// for each rule.
BuildDocument& BuildDocument::rule(const std::string& kind) {
    rest += "<" + kind + " ipset=\"10.9.0.0-10.9.0.255\" portset=\"*\" protocol=\"TCP\" action=\"DENY\"/>";
    return *this;
}

// Resources is written even when empty, while the command, drive and lookup sections appear only
// when something was added. Options, elements and rules share one string, so they follow at the
// end in the order they were added.
std::string BuildDocument::text() const {
    std::string document = "<ClientConfiguration><Resources>" + resources + "</Resources>";
    if (!startupCommands.empty())
        document += "<StartupCommands><CommandsMask>" + startupMask + "</CommandsMask>" + startupCommands +
                    "</StartupCommands>";
    if (!shutdownCommands.empty())
        document += "<ShutdownCommands><CommandsMask>" + shutdownMask + "</CommandsMask>" + shutdownCommands +
                    "</ShutdownCommands>";
    if (!drives.empty())
        document += "<MapDrives>" + drives + "</MapDrives>";
    if (!lookups.empty())
        document += "<LocalLookups>" + lookups + "</LocalLookups>";
    return document + rest + "</ClientConfiguration>";
}

// find() gives null for a key the error does not carry; that becomes empty text, the same as an
// empty value.
std::string detailOf(const Ezo& error, const char* key) {
    const char* value = error.getDetails().find(key);
    return value != nullptr ? value : "";
}

// stopped is read each time an instance is made, so a test can change it between two of them. The
// factory holds this object's address and must not be used after it is gone.
QuillonInstanceFactory TimelineQuillon::factory() {
    return [this]() -> std::unique_ptr<QuillonInstance> {
        if (!stopped)
            return std::make_unique<Instance>(*this);
        // A plain QuillonInstance that finds the service installed but not running; it writes
        // nothing to the timeline.
        QuillonInstance::Options options;
        options.serviceRunning = [] { return false; };
        options.serviceInstalled = [] { return true; };
        return std::make_unique<QuillonInstance>(options);
    };
}

bool TimelineQuillon::Instance::acquire(uint32_t, uint32_t address, const std::string& host,
                                        uint32_t& ezoCode, uint32_t& winError) {
    owner.timeline.record("acquire " + platform::ipv4Text(address) + " " + host);
    // Both codes are 0 even when acquireSucceeds is false, so a refusal carries no reason with it.
    ezoCode = 0;
    winError = 0;
    return owner.acquireSucceeds;
}

bool TimelineQuillon::Instance::release(uint32_t, uint32_t address) {
    owner.timeline.record("release " + platform::ipv4Text(address));
    return true;
}

bool TimelineQuillon::Instance::execute(uint32_t, const std::string& commandLine) {
    owner.timeline.record("execute " + commandLine);
    return true;
}

bool TimelineQuillon::Instance::flush(uint32_t) {
    owner.timeline.record("flush");
    return true;
}

bool TimelineQuillon::Instance::addDnsSuffix(uint32_t, const std::string& suffix) {
    owner.timeline.record("addDnsSuffix " + suffix);
    // suffixAdded set to false refuses all suffixes, refusedSuffix just the one it names. The
    // attempt is in the timeline either way.
    return owner.suffixAdded && suffix != owner.refusedSuffix;
}

bool TimelineQuillon::Instance::removeDnsSuffix(uint32_t, const std::string& suffix) {
    owner.timeline.record("removeDnsSuffix " + suffix);
    return true;
}

std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines,
                                           const std::vector<std::string>& prefixes) {
    std::vector<std::string> picked;
    for (const std::string& line : lines)
        for (const std::string& prefix : prefixes)
            if (line.compare(0, prefix.size(), prefix) == 0) {
                picked.push_back(line);
                break;
            }
    return picked;
}

uint16_t freeTcpPort() {
    return endtoend::freeTcpPort("127.0.0.1");
}

// Makes a real connection and closes it at once, so the listener sees a client that sends nothing.
bool listensOn(uint16_t port) {
    uint32_t error = 0;
    const int socket = platform::createTcpSocket(error);
    platform::Ipv4Endpoint peer;
    platform::parseIpv4("127.0.0.1", peer.address);
    peer.port = platform::portToNetwork(port);
    const bool connected = platform::connectWithTimeout(socket, peer, kWaitMs) == 0;
    platform::closeSocket(socket);
    return connected;
}

uint16_t portInLine(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0)
            return static_cast<uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
    return 0;
}

void BuildTest::SetUp() {
    TunnelToTestAp::SetUp();
    // The Access Point is started anew because its services are passed in at the start, and this
    // one needs the address service. resolvedPort() must then be given the new port before the
    // client is made.
    ap.reset();
    addresses = std::make_unique<testap::ApAddressService>();
    ap = startTestAp(server, {addresses->factory()});
    tunneltest::resolvedPort() = ap->port();
    makeClient();
}

void BuildTest::TearDown() {
    // Taken down in the reverse order of SetUp(): the client while its Access Point still exists,
    // then the Access Point before the address service whose factory it was given.
    client.reset();
    ap.reset();
    addresses.reset();
    TunnelToTestAp::TearDown();
}

void BuildTest::makeClient() {
    controllerMade = std::make_unique<FakeDriverController>();
    // The test keeps this plain pointer because ownership goes to the caller of
    // makeDriverController below. It is valid only as long as the controller itself lives.
    controller = controllerMade.get();
    controller->timeline = &timeline;
    ProxyClientServices services;
    services.app = &app;
    services.installer = &installer;
    services.localAddresses = &localAddresses;
    services.dnsProxyPort = 0;
    services.makeQuillon = quillon.factory();
    services.makeDriverController = [this](DriverLostTarget) -> std::unique_ptr<DriverController> {
        // Looked up at the moment the driver is set up, so the timeline shows whether the server
        // entry already had its helper by then. It uses client, so it must not run before
        // makeClient() has stored the new ProxyClient.
        const std::shared_ptr<ServerEntry> entry =
            ProxyClientTestAccess::findServerEntry(*client, kHost, ap->port());
        timeline.record(entry && entry->helper ? "setupDriver with helper" : "setupDriver without helper");
        // There is one controller for each makeClient(); a further call for the same client would
        // return null.
        return std::move(controllerMade);
    };
    services.restartDnsCache = [this](const DnsCacheRestartContext&, std::string& error) {
        timeline.record("reload");
        // The text is filled in whatever reloadStarts says, so a successful start comes with an
        // error text too.
        error = "no worker";
        return reloadStarts.load();
    };
    // Records only the remote name and reports success; the access name buffer is left as the
    // caller had it.
    services.drives.calls.useConnection = [this](void*, const platform::NetResource& resource,
                                                 const char16_t*, const char16_t*, uint32_t, char16_t*,
                                                 uint32_t*, uint32_t*) {
        timeline.record("mapDrive " + wideToUtf8String(resource.remoteName));
        return 0u;
    };
    services.drives.calls.cancelConnection = [this](const char16_t* name, uint32_t, bool) {
        timeline.record("unmapDrive " + wideToUtf8String(name));
        return 0u;
    };
    client = std::make_unique<ProxyClient>(services);
}

// The redirect strings and the fallback name are members, so a test can look at them after the
// call. An Ezo thrown by initConfig passes through to the caller.
uint32_t BuildTest::build(const std::string& document, const std::string& name, const char* exceptions,
                          bool fromUserInterface) {
    ByteBuffer text;
    text.append(document);
    progress.activate();
    return client->initConfig(kHost, ap->port(), name.c_str(), &text, &redirectUrl, &redirectTarget,
                              &progress, false, &fallbackName, exceptions, fromUserInterface);
}

// An empty result means the build went through, which keeps it apart from an error whose code is
// 0. Only Ezo is caught; another exception reaches the test. thrown, when given, receives a copy
// of the error for its details.
std::optional<uint32_t> BuildTest::buildError(const std::string& document, const std::string& name,
                                              const char* exceptions, Ezo* thrown) {
    try {
        build(document, name, exceptions);
    } catch (const Ezo& error) {
        if (thrown != nullptr)
            *thrown = error;
        return error.getCode();
    }
    return std::nullopt;
}

std::list<CountedPtr<ConfigCache>>& BuildTest::configurations() {
    return ProxyClientTestAccess::configurations(*client);
}

// Searches with the current port of ap, so the Access Point must still exist when this is called.
std::shared_ptr<ServerEntry> BuildTest::serverEntry() {
    return ProxyClientTestAccess::findServerEntry(*client, kHost, ap->port());
}

} // namespace buildtest
