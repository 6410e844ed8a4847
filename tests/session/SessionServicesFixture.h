/*
 * Runs a ProxyClient whose driver controller, computer name and DNS registration are steered by
 * the fixture's fields. A test sets the fields and then calls makeClient itself, as this class has
 * no SetUp. The lambdas read their fields when the client asks, so those can still change later,
 * but installerWired counts only at the time of makeClient.
 */
#pragma once

#include "fixtures/fakes/FakeAmbrel.h"
#include "fixtures/fakes/FakeDriverController.h"
#include "fixtures/fakes/FakeInstallDriver.h"
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "qrtp/helper/QRTPTunnelHelper.h"
#include "session/hub/ProxyClient.h"
#include "sysint/dns/RegisterDns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace servicestest {

// A ProxyClient over the fake application, driver installer and controller, with its own
// registry and files. The controller the client makes is kept in controller for assertions.
class SessionServicesFixture : public testing::Test {
protected:
    void makeClient() {
        ProxyClientServices services;
        services.app = &app;
        services.installer = installerWired ? &installer : nullptr;
        services.makeDriverController = [this]() -> std::unique_ptr<DriverController> {
            // Counted before the check, so a request that gets null counts as well.
            ++controllersMade;
            if (!controllerAvailable)
                return nullptr;
            auto made = std::make_unique<FakeDriverController>();
            made->deviceOpens = deviceOpensAtFirst;
            // Not owned: it points at the latest controller made and is valid only while the
            // client keeps that one.
            controller = made.get();
            return made;
        };
        services.computerName = [this] { return computer; };
        services.makeRegisterDns = [this]() -> std::unique_ptr<RegisterDns> {
            ++registrationsMade;
            return std::make_unique<RegisterDns>(dnsPort, 5000);
        };
        client = std::make_unique<ProxyClient>(services);
    }

    ScopedAmbrelRoot root;
    FakeAmbrel app;
    FakeInstallDriver installer;
    bool installerWired = true;
    bool controllerAvailable = true;
    bool deviceOpensAtFirst = true;
    std::atomic<int> controllersMade{0};
    FakeDriverController* controller = nullptr;
    std::string computer = "pc1";
    // The standard DNS port unless a test puts its own server's port here before a registration is
    // made.
    uint16_t dnsPort = RegisterDns::kDnsPort;
    std::atomic<int> registrationsMade{0};
    std::unique_ptr<ProxyClient> client;
};

} // namespace servicestest
