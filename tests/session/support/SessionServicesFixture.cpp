/*
 * Builds the client under test from the fixture's fakes. The wiring flags and the Quillon factory
 * are read once, when makeClient runs, so a test sets them before it. Controller availability,
 * computer name and DNS port are read inside the callbacks, so later changes still count.
 */
#include "session/support/SessionServicesFixture.h"

#include "fixtures/fakes/FakeAmbrel.h"
#include "fixtures/privileged/FakeDriverController.h"
#include "fixtures/privileged/FakeInstallDriver.h"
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

void SessionServicesFixture::makeClient() {
    ProxyClientServices services;
    services.app = &app;
    services.installer = installerWired ? &installer : nullptr;
    if (controllerWired)
        services.makeDriverController =
            [this](DriverLostTarget lostTarget) -> std::unique_ptr<DriverController> {
            ++controllersMade;
            driverLost = std::move(lostTarget);
            if (!controllerAvailable)
                return nullptr;
            auto made = std::make_unique<FakeDriverController>();
            made->deviceOpens = deviceOpensAtFirst;
            // The returned unique_ptr owns the controller; this raw pointer is for assertions and
            // is valid only while that owner lives.
            controller = made.get();
            return made;
        };
    services.makeQuillon = quillon;
    services.computerName = [this] { return computer; };
    services.makeRegisterDns = [this]() -> std::unique_ptr<RegisterDns> {
        ++registrationsMade;
        return std::make_unique<RegisterDns>(dnsPort, 5000);
    };
    client = std::make_unique<ProxyClient>(services);
}

} // namespace servicestest
