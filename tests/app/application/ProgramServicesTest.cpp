// test-label: unit race
// The program's wiring: every neighbour of the session controller is the real one, the DNS
// reload's result reaches the main window's receiver, and certificate warnings reach the tray.
#include "app/application/ProgramServices.h"

#include "app/main/GuiLink.h"
#include "app/support/HeadlessUi.h"
#include "fixtures/fakes/FakeAmbrel.h"
#include "fixtures/fakes/FakeTray.h"
#include "platform/http/HttpRequest.h"
#include "sysint/dns/RegisterDns.h"
#include "sysint/driver/DriverControllerErrors.h"
#include "sysint/http/CertificateWarningBalloon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// Checks how the program's parts are wired together: the services handed to the session
// controller, the way a DNS reload's result takes to the main window, the way of driver alerts
// through the GUI link, and the tray route of certificate warnings. This receiver stands in for
// the main window: post() may come from another thread and stores the result under the lock, and
// wait() blocks the test until it is there. The other tests use a fake application or a fake tray
// and count what reached it.
class RecordingReceiver : public RestartDnsCacheResultReceiver {
public:
    void post(std::unique_ptr<RestartDNSCacheServiceResult> result) override {
        std::lock_guard<std::mutex> guard(lock);
        received = std::move(result);
        arrived.notify_all();
    }
    std::unique_ptr<RestartDNSCacheServiceResult> wait() {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate also covers a result posted before the wait began. After 30 seconds
        // without one the method returns null, and the test fails instead of hanging.
        arrived.wait_for(guard, std::chrono::seconds(30), [this] { return received != nullptr; });
        return std::move(received);
    }

private:
    std::mutex lock;
    std::condition_variable arrived;
    std::unique_ptr<RestartDNSCacheServiceResult> received;
};

TEST(ProgramServices, TheSessionControllerGetsEveryRealService) {
    FakeAmbrel app;
    const ProxyClientServices services = programservices::session(app, nullptr, nullptr);
    EXPECT_EQ(services.app, &app);
    EXPECT_NE(services.localAddresses, nullptr);
    EXPECT_NE(services.installer, nullptr);
    ASSERT_TRUE(services.makeQuillon);
    ASSERT_TRUE(services.makeRegisterDns);
    // The factory is called as well, since one that is set could still return nothing.
    EXPECT_NE(services.makeRegisterDns(), nullptr);
    EXPECT_TRUE(services.makeLauncher);
    ASSERT_TRUE(services.computerName);
    EXPECT_FALSE(services.computerName().empty());
    EXPECT_TRUE(services.restartDnsCache);
    EXPECT_EQ(services.dnsProxyPort, programservices::kDnsProxyPort);
}

// The fresh AMBREL_ROOT has no service record: a user's link says so, root's works in-process.
TEST(ProgramServices, TheServiceLinkSaysWhyItCannotBeUsed) {
    FakeAmbrel user;
    EXPECT_EQ(programservices::session(user, nullptr, nullptr).makeQuillon()->unavailable(),
              QuillonInstance::kServiceNotInstalled);
    FakeAmbrel root;
    // The admin flag is all that differs between the two applications, so it alone turns the
    // answer from "not installed" to 0.
    root.admin = true;
    EXPECT_EQ(programservices::session(root, nullptr, nullptr).makeQuillon()->unavailable(), 0u);
}

TEST(ProgramServices, TheDnsReloadHandsItsResultToTheMainWindowsReceiver) {
    FakeAmbrel app;
    const auto receiver = std::make_shared<RecordingReceiver>();
    int asked = 0;
    const ProxyClientServices services = programservices::session(
        app,
        [&asked, receiver] {
            ++asked;
            // Only a weak reference is handed out. The receiver lives on through the test's own
            // pointer and the one captured here.
            return std::weak_ptr<RestartDnsCacheResultReceiver>(receiver);
        },
        nullptr);
    DnsCacheRestartContext context;
    // The flush is answered with success right here and goes to no service.
    context.flushThroughQuillon = [](unsigned) { return true; };
    std::string error;
    // A true return does not carry the outcome yet: that arrives at the receiver, with its own
    // success flag and error text.
    ASSERT_TRUE(services.restartDnsCache(context, error)) << error;
    const std::unique_ptr<RestartDNSCacheServiceResult> result = receiver->wait();
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->success) << result->errorText;
    // Read only after wait() returned: the target has to be fetched before anything can be posted
    // to it, and the receiver's lock orders the two.
    EXPECT_EQ(asked, 1);
}

// The driver controller's thread may outlive the application at the end: its alert goes through
// the GUI link, which drops it once the end cleared the link.
TEST(ProgramServices, TheDriverAlertGoesThroughTheGuiLinkUntilItIsCleared) {
    HeadlessUi ui;
    FakeAmbrel app;
    const auto link = std::make_shared<GuiLink>(ui.system, &app);
    // No handler for a lost driver is given, so the alert is all that is delivered.
    const SystemDriverController::Setup setup =
        programservices::driverController(programservices::alertsThrough(link), nullptr);
    ASSERT_TRUE(setup.alert);
    setup.alert(Ezo(sysint::kDriverCommunicationError));
    EXPECT_EQ(app.alerts(), std::vector<uint32_t>{sysint::kDriverCommunicationError});
    EXPECT_TRUE(link->clear());
    setup.alert(Ezo(sysint::kDriverCommunicationError));
    EXPECT_EQ(app.alerts().size(), 1u) << "an alert reached the application after the end";
}

// A driver given up is shown to the user with its reason before the session unloads what it no
// longer redirects.
TEST(ProgramServices, ADriverGivenUpIsShownThenHandedToTheSession) {
    HeadlessUi ui;
    FakeAmbrel app;
    const auto link = std::make_shared<GuiLink>(ui.system, &app);
    std::vector<uint32_t> lost;
    size_t alertsWhenLost = 0;
    const SystemDriverController::Setup setup =
        programservices::driverController(programservices::alertsThrough(link), [&](const Ezo& why) {
            // Counted inside the callback, because afterwards the count is 1 in either order. It
            // would be 0 here if the session had been told before the user.
            alertsWhenLost = app.alerts().size();
            lost.push_back(why.getCode());
        });
    setup.alert(Ezo(sysint::kDriverCommunicationError));
    EXPECT_EQ(app.alerts(), std::vector<uint32_t>{sysint::kDriverCommunicationError});
    EXPECT_EQ(lost, std::vector<uint32_t>{sysint::kDriverCommunicationError});
    EXPECT_EQ(alertsWhenLost, 1u) << "the session unloaded before the user was told why";
    // The link holds the application by a plain pointer and is cleared while that application
    // still exists.
    EXPECT_TRUE(link->clear());
}

TEST(ProgramServices, CertificateWarningsGoToTheTrayWhileItIsRouted) {
    FakeTray tray;
    programservices::routeCertificateWarnings(&tray);
    std::string shown;
    EXPECT_TRUE(CertificateWarningBalloon::showCertificateError(platform::kHttpErrorInvalidCa, 48015, shown));
    // The route is set through a free function and outlasts the test, so it is taken back before
    // the local tray goes.
    programservices::routeCertificateWarnings(nullptr);
    // The same arguments as before, now without a tray: the one balloon counted below must come
    // from the first call, and its text can still be compared with shown.
    CertificateWarningBalloon::showCertificateError(platform::kHttpErrorInvalidCa, 48015, shown);

    const std::vector<FakeTray::Balloon> balloons = tray.balloons();
    ASSERT_EQ(balloons.size(), 1u);
    EXPECT_EQ(balloons[0].infoFlags, NotificationIcon::kWarning);
    EXPECT_EQ(balloons[0].text, shown);
}

} // namespace
