#pragma once

// ProxyClient::initConfig against the fakes of its neighbours, with the test Access Point (and its
// address service) behind "ap.example". Every neighbour writes what it is asked into one timeline,
// so a test can check the order of the build's steps across them.
#include "base/ezo/Ezo.h"
#include "base/text/ByteBuffer.h"
#include "base/text/StringUtilities.h"
#include "fixtures/fakes/FakeAmbrel.h"
#include "fixtures/fakes/FakeLoadConfigProgress.h"
#include "fixtures/fakes/ProxyClientTestAccess.h"
#include "fixtures/fakes/ProxyClientTestSupport.h"
#include "fixtures/log/CallRecord.h"
#include "fixtures/network/NetTestBasics.h"
#include "fixtures/privileged/FakeDriverController.h"
#include "fixtures/privileged/FakeInstallDriver.h"
#include "fixtures/servers/LoopbackListener.h"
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

using nettest::kHost;
using nettest::kWaitMs;

// A ClientConfiguration document put together item by item.
class BuildDocument {
public:
    BuildDocument& staticResource(const std::string& type, const std::string& id, uint16_t resourcePort,
                                  uint16_t listenPort, const std::string& name = "");
    BuildDocument& dynamicResource(const std::string& id, const std::string& protocol, const std::string& ip,
                                   const std::string& ports);
    BuildDocument& option(const std::string& name, const std::string& value);
    BuildDocument& startupCommand(const std::string& command, bool asAdmin = false);
    BuildDocument& shutdownCommand(const std::string& command);
    BuildDocument& mapDrive(const std::string& share);
    BuildDocument& localLookup(const std::string& name, const std::string& ip);
    BuildDocument& element(const std::string& name, const std::string& value);
    BuildDocument& rule(const std::string& kind);
    std::string text() const;

private:
    std::string resources;
    std::string startupCommands;
    std::string startupMask;
    std::string shutdownCommands;
    std::string shutdownMask;
    std::string drives;
    std::string lookups;
    std::string rest;
};

// A detail of the error; "" when absent.
std::string detailOf(const Ezo& error, const char* key);

// The privileged service: writes what it is asked into the timeline; the outcomes are the test's.
class TimelineQuillon {
public:
    explicit TimelineQuillon(CallRecord& timeline) : timeline(timeline) {}

    std::atomic<bool> acquireSucceeds{true};
    std::atomic<bool> suffixAdded{true};
    std::string refusedSuffix; // set before the build
    // The service is installed but stopped: the factory makes the real link, which finds it so.
    std::atomic<bool> stopped{false};

    QuillonInstanceFactory factory();

private:
    class Instance : public QuillonInstance {
    public:
        explicit Instance(TimelineQuillon& owner) : owner(owner) {}
        bool acquire(uint32_t, uint32_t address, const std::string& host, uint32_t& ezoCode,
                     uint32_t& winError) override;
        bool release(uint32_t, uint32_t address) override;
        bool execute(uint32_t, const std::string& commandLine) override;
        bool flush(uint32_t) override;
        bool addDnsSuffix(uint32_t, const std::string& suffix) override;
        bool removeDnsSuffix(uint32_t, const std::string& suffix) override;
        bool releaseall(uint32_t) override { return true; }

    private:
        TimelineQuillon& owner;
    };

    CallRecord& timeline;
};

// The lines of the timeline that begin with one of the prefixes, in order.
std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines,
                                           const std::vector<std::string>& prefixes);

// A TCP port of 127.0.0.1 that is free and that the kernel does not hand out by itself.
uint16_t freeTcpPort();

// Something listens on 127.0.0.1:port.
bool listensOn(uint16_t port);

// The port of the first timeline line that begins with prefix and ends with "127.0.0.1:port".
uint16_t portInLine(const std::vector<std::string>& lines, const std::string& prefix);

class BuildTest : public tunneltest::TunnelToTestAp {
protected:
    void SetUp() override;

    void TearDown() override;

    void makeClient();

    uint32_t build(const std::string& document, const std::string& name = "cfg",
                   const char* exceptions = nullptr, bool fromUserInterface = true);
    // The Ezo code the build fails with; nullopt when it returned.
    std::optional<uint32_t> buildError(const std::string& document, const std::string& name = "cfg",
                                       const char* exceptions = nullptr, Ezo* thrown = nullptr);

    std::list<CountedPtr<ConfigCache>>& configurations();
    std::shared_ptr<ServerEntry> serverEntry();

    CallRecord timeline; // outlives the client, whose neighbours write into it
    FakeAmbrel app;
    FakeInstallDriver installer;
    NoLocalAddresses localAddresses;
    TimelineQuillon quillon{timeline};
    FakeLoadConfigProgress progress;
    std::unique_ptr<testap::ApAddressService> addresses;
    std::unique_ptr<FakeDriverController> controllerMade;
    FakeDriverController* controller = nullptr; // owned by the client once setupDriver made it
    std::atomic<bool> reloadStarts{true};
    std::string redirectUrl;
    std::string redirectTarget;
    std::string fallbackName;
    std::unique_ptr<ProxyClient> client;
};

} // namespace buildtest
