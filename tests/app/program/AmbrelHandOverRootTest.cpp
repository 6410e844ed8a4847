// test-label: root
// A second copy hands the running one its confirmed links over the loader protocol. The loader's
// ports are fixed, so each test runs in a network of its own (testap, the web server and the
// first ambrel with it). The second copy runs in-process, so that the user can confirm one link
// and refuse the other; the first is the real program.
#include "app/application/Ambrel.h"
#include "app/program/AmbrelProcess.h"
#include "app/program/DemoTestBed.h"
#include "fixtures/network/TestNetwork.h"
#include "fixtures/servers/LoopbackListener.h"
#include "platform/ui/MessageBoxRequest.h"
#include "platform/ui/UiConstants.h"
#include "platform/ui/WindowSystem.h"
#include "platform/ui/headless/HeadlessBackend.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace programtest;

constexpr const char* kListening = "Loader: listening on UDP port";

class AmbrelHandOverRoot : public DemoTestBed {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root for a network namespace of its own";
        const std::string failure = testnet::enter();
        ASSERT_EQ(failure, "");
        DemoTestBed::SetUp();
    }
    std::string linkTo(const std::string& name) const {
        return "qrtp://127.0.0.1:" + std::to_string(ap->port()) + "/" + name;
    }
};

TEST_F(AmbrelHandOverRoot, ASecondCopyHandsOverExactlyTheConfirmedLinkAndEnds) {
    AmbrelProcess first({}, answers);
    ASSERT_TRUE(first.waitFor(kListening)) << first.log();

    platform::ui::HeadlessBackend backend;
    platform::ui::WindowSystem system(backend);
    std::vector<std::string> asked;
    backend.answerMessageBoxes([&asked](const platform::ui::MessageBoxRequest& request) {
        asked.push_back(request.text);
        return request.text.find("refused") != std::string::npos ? platform::ui::IDCANCEL
                                                                 : platform::ui::IDOK;
    });
    Ambrel second(system, {"ambrel", "-noupdatecheck", linkTo("demo"), linkTo("refused")});

    EXPECT_FALSE(second.InitInstance());
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.ExitInstance(), 0);

    EXPECT_EQ(asked.size(), 2u);
    EXPECT_TRUE(first.waitFor(kLoaded)) << first.log();
    EXPECT_EQ(first.count("Processing Configuration ID: demo"), 1u) << first.log();
    EXPECT_EQ(first.count("Processing Configuration ID: refused"), 0u);
    EXPECT_TRUE(listensOn(tunnelPort)) << "the running copy loaded the link";
    EXPECT_EQ(endSession(first), 0);
    EXPECT_FALSE(listensOn(tunnelPort));
}

// The running copy's own link goes to an Access Point that takes the connection and never
// answers; a second copy's link waits behind it. When the own link fails (the Access Point
// resets), the running copy stays and loads the handed-over link; its terminal hears the failure,
// as at an end, and then which link it goes on with.
TEST_F(AmbrelHandOverRoot, ALinkHandedOverIsLoadedWhenTheRunningCopysOwnLinkFails) {
    std::optional<LoopbackListener> silent(std::in_place);
    const std::string own = "qrtp://127.0.0.1:" + std::to_string(silent->port()) + "/own";
    AmbrelProcess first({"-dontwarnonlink", own}, answers);
    ASSERT_TRUE(first.waitFor(kListening)) << first.log();
    ASSERT_TRUE(first.waitFor("Checking Proxy")) << first.log();

    AmbrelProcess second({"-dontwarnonlink", linkTo("demo")}, answers);
    ASSERT_TRUE(first.waitFor("demo waits for its turn")) << first.log();
    const std::string link = "the link to \"demo\" on 127.0.0.1:" + std::to_string(ap->port());
    const std::string waiting = "ambrel: the running instance has taken " + link + " and not loaded it yet";
    ASSERT_TRUE(second.waitFor(waiting)) << second.log();
    // Closed with connections it never accepted: those are reset, and new ones refused.
    silent.reset();

    EXPECT_EQ(second.exitCode(static_cast<int>(kPatience.count())), 0) << second.log();
    // The terminal that heard the wait hears how it ended.
    const std::string loaded = "ambrel: the running instance loaded " + link;
    EXPECT_TRUE(second.waitFor(loaded)) << second.log();
    EXPECT_LT(second.log().find(waiting), second.log().find(loaded)) << second.log();
    EXPECT_TRUE(first.waitFor(kLoaded)) << first.log();
    EXPECT_EQ(first.count("Processing Configuration ID: demo"), 1u) << first.log();
    EXPECT_TRUE(listensOn(tunnelPort)) << "the running copy loaded the handed-over link";
    const std::string goingOn =
        "ambrel: going on with the link to \"demo\" on 127.0.0.1:" + std::to_string(ap->port()) +
        ", which another copy handed over";
    ASSERT_TRUE(first.waitFor(goingOn)) << first.log();
    const std::string failed = "ambrel: no link of the command line loaded: ";
    EXPECT_EQ(first.count(failed), 1u) << first.log();
    const std::string said = first.log();
    EXPECT_LT(said.find(failed), said.find(goingOn)) << said;
    EXPECT_EQ(endSession(first), 0) << first.log();
    EXPECT_EQ(first.count(failed), 1u) << "not again at the end\n" << first.log();
}

} // namespace
