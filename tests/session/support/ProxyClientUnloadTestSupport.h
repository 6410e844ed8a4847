#pragma once

// A ProxyClient over the fakes of the desktop application with a recording driver controller and
// a recording privileged service, and configurations put together the way a build leaves them.
#include "base/net/TrafficCounters.h"
#include "fixtures/fakes/ProxyClientTestAccess.h"
#include "fixtures/fakes/ProxyClientTestSupport.h"
#include "fixtures/log/CallRecord.h"
#include "fixtures/privileged/FakeDriverController.h"
#include "session/config/ConfigCache.h"
#include "sysint/QuillonInstance.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace unloadtest {

// The privileged service's requests that an unload makes, one line each in call order:
// "removeDnsSuffix corp.example", "execute /bin/true", "releaseall".
class UnloadQuillon : public CallRecord {
public:
    QuillonInstanceFactory factory();

private:
    class Instance : public QuillonInstance {
    public:
        explicit Instance(UnloadQuillon& owner) : owner(owner) {}
        bool removeDnsSuffix(uint32_t, const std::string& suffix) override;
        bool execute(uint32_t, const std::string& commandLine) override;
        bool releaseall(uint32_t) override;

    private:
        UnloadQuillon& owner;
    };
};

// A tunnel without a thread that reports the bytes it is given and remembers being stopped.
class StandInTunnel : public QRTPTunnel {
public:
    StandInTunnel(uint64_t received, uint64_t sent) : received(received), sent(sent) {}
    void run() override {}
    void getStatistics(TrafficCounters& total) override;
    void stop() override { stopped = true; }
    uint32_t getLocalAddress() override { return 0; }
    uint16_t getLocalPort() override { return 0; }

    const uint64_t received;
    const uint64_t sent;
    std::atomic<bool> stopped{false};
};

// Keeps the lines it recorded when the client deletes it.
class KeptDriverController : public FakeDriverController {
public:
    explicit KeptDriverController(std::vector<std::string>& kept) : kept(kept) {}
    ~KeptDriverController() override { kept = calls(); }

private:
    std::vector<std::string>& kept;
};

struct UnloadHarness {
    UnloadHarness();

    // A loaded configuration of that Access Point.
    CountedPtr<ConfigCache> add(const std::string& host, uint16_t port);

    // The wParam of every WM_RESTRICT_PREFERENCES posted to the main window.
    std::vector<uintptr_t> restrictions();

    // Lines of the driver controller that begin with prefix.
    std::vector<std::string> driverCalls(const std::string& prefix);

    FakeAmbrel app;
    // What the driver controller recorded, once the client has deleted it.
    std::vector<std::string> keptDriverCalls;
    NoLocalAddresses localAddresses;
    UnloadQuillon quillon;
    std::unique_ptr<ProxyClient> client;
    FakeDriverController* driver = nullptr; // while the client has it
};

} // namespace unloadtest
