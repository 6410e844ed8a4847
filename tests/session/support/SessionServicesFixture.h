#pragma once

#include "fixtures/fakes/FakeAmbrel.h"
#include "fixtures/privileged/FakeDriverController.h"
#include "fixtures/privileged/FakeInstallDriver.h"
#include "fixtures/process/ScopedAmbrelRoot.h"
#include "qrtp/helper/QRTPTunnelHelper.h"
#include "session/hub/ProxyClient.h"
#include "sysint/QuillonInstance.h"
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
    void makeClient();

    ScopedAmbrelRoot root;
    FakeAmbrel app;
    FakeInstallDriver installer;
    bool installerWired = true;
    bool controllerWired = true;
    bool controllerAvailable = true;
    bool deviceOpensAtFirst = true;
    std::atomic<int> controllersMade{0};
    FakeDriverController* controller = nullptr;
    // What the client told the last controller it made to call when it gives the driver up.
    DriverLostTarget driverLost;
    QuillonInstanceFactory quillon; // empty: none
    std::string computer = "pc1";
    uint16_t dnsPort = RegisterDns::kDnsPort;
    std::atomic<int> registrationsMade{0};
    std::unique_ptr<ProxyClient> client;
};

} // namespace servicestest
