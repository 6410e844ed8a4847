// test-label: unit
// What reading a configuration for a build does outside it, through the build's reader listener.
#include "fixtures/fakes/FakeAmbrel.h"
#include "session/build/ConfigBuildListener.h"
#include "session/config/ConfigCache.h"
#include "session/config/MapDriveEntry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Calls the build's reader listener directly and looks at where each call ends up: in the fake
// application's desktop dialogs, in the sign-on callback or in the configuration itself. No
// configuration text is read and no client is built.
class BuildListener : public testing::Test {
protected:
    FakeAmbrel app;
    std::vector<std::u16string> signedOn;
    // Stays below the application and the list: members are initialized in the order of their
    // declaration, and the listener is constructed with the application.
    ConfigBuildListener listener{
        app, [this](ConfigCache&, MapDriveEntry& entry) { signedOn.push_back(entry.share); }};
};

TEST_F(BuildListener, SuppressesThroughTheAlertDialog) {
    listener.suppressErrorCode(5030131);
    EXPECT_EQ(app.desktopDialogs.suppressedCodes(), std::vector<uint32_t>{5030131});
    // Suppressing one code leaves alerts as a whole enabled; turning them all off is a separate
    // call.
    EXPECT_TRUE(app.desktopDialogs.alertsEnabled());
    listener.suppressAllAlerts();
    EXPECT_FALSE(app.desktopDialogs.alertsEnabled());
}

TEST_F(BuildListener, TellsOfTheMissingJavaRuntimeInAMessageBox) {
    listener.reportJavaRuntimeMissing();
    const std::vector<FakeDesktopDialogs::Record> shown = app.desktopDialogs.records();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, "messagebox");
    EXPECT_EQ(shown[0].parent, 0u);
    EXPECT_EQ(shown[0].texts,
              (std::vector<std::string>{
                  "To use a Java application with the tunnel, you must download JRE version 6 or later.",
                  "Download JRE(Java Runtime Environment)"}));
}

TEST_F(BuildListener, HandsFileSharesToTheSignOnAndMarksTheOutlookAdjustment) {
    ConfigCache config;
    MapDriveEntry entry;
    // With the escapes resolved the share is \\fs\home, and it must reach the callback unchanged.
    entry.share = u"\\\\fs\\home";
    listener.signOnFileShare(config, entry);
    EXPECT_EQ(signedOn, std::vector<std::u16string>{u"\\\\fs\\home"});
    listener.joinOutlookAdjustment(config);
    EXPECT_TRUE(config.outlookPatch);
}

} // namespace
