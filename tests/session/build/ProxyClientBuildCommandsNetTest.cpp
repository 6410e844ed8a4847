// test-label: net
// What a build hands to the commands: ports a static tunnel had to change, and the startup
// commands of a configuration loaded twice.
#include "session/support/ProxyClientBuildTestSupport.h"

#include "fixtures/servers/LoopbackListener.h"
#include "session/stores/TrustedAccessPoints.h"

namespace {

using buildtest::BuildDocument;
using buildtest::BuildTest;

using BuildCommands = BuildTest;

TEST_F(BuildCommands, AStaticTunnelOnATakenPortMovesAndTheCommandsFollow) {
    // Holds its port until the test ends, so the tunnel can't listen on the configured one.
    LoopbackListener taken;
    const std::string configured = std::to_string(taken.port());
    BuildDocument document;
    // With 40001 configured and 40002 used, [port40001] becomes 40002. No static tunnel has port
    // 22, so [port22] turns into plain 22.
    document.staticResource("tcp", "web.example", 80, taken.port(), "Intranet web")
        .startupCommand("browser.exe http://127.0.0.1:[port" + configured + "]/ [port22]", true);
    // Agrees to the prompt, since a declined command would not run.
    app.desktopDialogs.onCommandAlert = [](const std::string&) { return dialog_result::kOk; };
    build(document.text());

    ASSERT_EQ(configurations().size(), 1u);
    const ConfigCache& config = *configurations().front();
    ASSERT_EQ(config.tunnels.size(), 1u);
    const uint16_t used = config.tunnels.front()->getLocalPort();
    EXPECT_NE(used, taken.port());
    EXPECT_TRUE(buildtest::listensOn(used));

    // The user is told once, with the resource's display name and both ports.
    const std::vector<Ezo> alerts = app.alertsWith(5030131);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(buildtest::detailOf(alerts[0], "resource"), "Intranet web");
    EXPECT_EQ(buildtest::detailOf(alerts[0], "configured_port"), configured);
    EXPECT_EQ(buildtest::detailOf(alerts[0], "used_port"), std::to_string(used));

    const std::string expected = "browser.exe http://127.0.0.1:" + std::to_string(used) + "/ 22";
    ASSERT_EQ(config.startupCommands.size(), 1u);
    EXPECT_EQ(config.startupCommands.front().text, expected);
    // The command is an administrator's, so it goes through the privileged service and its final
    // text shows in the timeline.
    EXPECT_TRUE(timeline.called("execute " + expected)) << testing::PrintToString(timeline.calls());
}

TEST_F(BuildCommands, AConfigurationLoadedTwiceKeepsItsHandleAndRunsItsCommandsAgain) {
    app.desktopDialogs.onCommandAlert = [](const std::string&) { return dialog_result::kOk; };
    BuildDocument document;
    document.dynamicResource("web", "tcp", "10.40.0.0-10.40.0.255", "443").startupCommand("tool.exe", true);
    const uint32_t first = build(document.text(), "twice");
    // The name differs only in case and still means the configuration already loaded.
    const uint32_t second = build(document.text(), "TWICE");

    EXPECT_EQ(second, first);
    ASSERT_EQ(configurations().size(), 1u);
    EXPECT_EQ(configurations().front()->handle, first);
    EXPECT_EQ(buildtest::linesStartingWith(timeline.calls(), {"execute tool.exe"}).size(), 2u);
    // The second load made nothing: no rules, no second user of the pair or the Access Point.
    EXPECT_EQ(buildtest::linesStartingWith(timeline.calls(), {"addResourceRule", "activateDriver"}).size(),
              2u);
    EXPECT_EQ(ProxyClientTestAccess::dynamicTunnelPairs(*client).front()->users, 1u);
    EXPECT_EQ(serverEntry()->users, 1u);
    // The handle it gave names the loaded configuration.
    EXPECT_TRUE(client->unloadConfiguration(second));
    // One unload is enough after two loads, because the second load added no further use.
    EXPECT_TRUE(configurations().empty());
}

// prompts is the number of command prompts expected, and confirmOption the document's value for
// startup-command-confirm.
struct StartupCase {
    const char* name;
    bool trustedAccessPoint;
    const char* confirmOption;
    size_t prompts;
};

// The user declines every prompt: a command runs only when nobody asked.
TEST_F(BuildCommands, StartupCommandsOfAnAccessPointTheUserHasNotTrustedAskWhateverTheDocumentSays) {
    // Without trust the prompt comes even when the document says "false"; with trust the document
    // decides.
    const StartupCase cases[] = {
        {"untrusted, document says no", false, "false", 1},
        {"untrusted, document says yes", false, "true", 1},
        {"trusted, document says no", true, "false", 0},
        {"trusted, document says yes", true, "true", 1},
    };
    app.desktopDialogs.onCommandAlert = [](const std::string&) { return dialog_result::kCancel; };
    for (const StartupCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Set in both directions, because the trust given in one case would otherwise carry over
        // into the next.
        if (test.trustedAccessPoint)
            addTrustedAccessPoint(buildtest::kHost);
        else
            removeTrustedAccessPoint(buildtest::kHost);
        // The dialogs and the timeline keep counting across the cases, so each case compares with
        // the numbers before its own build.
        const size_t promptsBefore = app.desktopDialogs.shownCount("command");
        const size_t runsBefore = buildtest::linesStartingWith(timeline.calls(), {"execute tool.exe"}).size();
        BuildDocument document;
        document.option("startup-command-confirm", test.confirmOption)
            .dynamicResource("web", "tcp", "10.40.0.0-10.40.0.255", "443")
            .startupCommand("tool.exe", true);
        const uint32_t handle = build(document.text(), test.name);
        EXPECT_EQ(app.desktopDialogs.shownCount("command") - promptsBefore, test.prompts);
        // A prompt is declined, so one prompt means no run and no prompt means exactly one.
        EXPECT_EQ(buildtest::linesStartingWith(timeline.calls(), {"execute tool.exe"}).size() - runsBefore,
                  test.prompts == 0 ? 1u : 0u);
        // Leaves no configuration behind for the next case, which builds under another name.
        EXPECT_TRUE(client->unloadConfiguration(handle));
    }
}

} // namespace
