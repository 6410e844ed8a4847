// test-label: unit race
// The main dialog the program starts, on the headless back-end with this machine's session
// services: where the alerts of the session controller's own threads go.
#include "app/application/AmbrelMainDialog.h"

#include "app/support/HeadlessUi.h"
#include "app/tray/SimpleTray.h"
#include "base/ezo/Ezo.h"
#include "fixtures/fakes/FakeAmbrel.h"
#include "sysint/driver/DriverControllerErrors.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The driver controller's thread may outlive the application: its alert reaches the application
// through the main dialog's GUI link, which the end clears, and never the application directly.
TEST(AmbrelMainDialog, TheDriverAlertReachesTheApplicationOnlyUntilTheEnd) {
    HeadlessUi ui;
    FakeAmbrel app;
    SimpleTray tray(ui.system);
    programservices::AlertTarget driverAlert;
    auto dialog = std::make_unique<AmbrelMainDialog>(
        app, ui.system, tray, MainDialog::Options{}, [] {},
        [&driverAlert](DesktopApplication& application, programservices::DnsResultTarget dnsResults,
                       programservices::AlertTarget alert) {
            driverAlert = alert;
            return programservices::session(application, std::move(dnsResults), std::move(alert));
        });
    ASSERT_TRUE(dialog->create());
    ASSERT_TRUE(driverAlert) << "the session controller was made without an alert";
    driverAlert(Ezo(sysint::kDriverCommunicationError));
    EXPECT_EQ(app.alerts(), std::vector<uint32_t>{sysint::kDriverCommunicationError});

    dialog->destroyWindow();
    dialog.reset();
    driverAlert(Ezo(sysint::kDriverCommunicationError));
    EXPECT_EQ(app.alerts().size(), 1u) << "an alert reached the application after the end";
}

} // namespace
