// test-label: root
// The programs as a machine runs them: installed with the build's install rules into a staged
// root (DESTDIR), the installed quillon as root, started as its systemd unit starts it, and the
// installed ambrel headless as nobody, a member of the client group "nogroup", loading a link whose
// configuration runs a command as administrator. In a network of its own (the fixed ports).
#include "app/api/AmbrelRegistry.h"
#include "app/program/DemoTestBed.h"
#include "app/program/InstalledAmbrel.h"
#include "base/system/RegistryUtilities.h"
#include "fixtures/ap/EndToEndClient.h"
#include "fixtures/network/EtcOverlay.h"
#include "fixtures/network/TestNetwork.h"
#include "fixtures/peers/BindServer.h"
#include "fixtures/privileged/QuillonProgram.h"
#include "fixtures/process/ChildOutputReader.h"
#include "platform/process/Identity.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/services/Services.h"
#include "quillon/protocol/HelperProperty.h"
#include "session/stores/TrustedAccessPoints.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace programtest;

constexpr const char* kClientGroup = "nogroup";

class AmbrelInstalledRoot : public DemoTestBed {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: a network of its own, the service and another user";
        ASSERT_EQ(testnet::enter(), "");
        DemoTestBed::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        programs.install();
        ASSERT_FALSE(HasFatalFailure());
        marker = root / "ran";
        fs::create_directories(marker);
        command = "/usr/bin/mktemp " + (marker / "by-ambrel.XXXXXX").string();
        programs.configure(kClientGroup, {command});
        ASSERT_FALSE(HasFatalFailure());
        writeFile(
            root / "testap" / "configs" / "admin.xml",
            "<ClientConfiguration><Resources><Resource type=\"tcp\"><resource-id>web.demo.test</resource-id>"
            "<resource-port>80</resource-port><ip>127.0.0.1</ip><port>" +
                std::to_string(tunnelPort) +
                "</port></Resource></Resources>"
                "<StartupCommands><CommandsMask>1</CommandsMask><Command>" +
                command +
                "</Command></StartupCommands>"
                "<option name=\"startup-command-confirm\" value=\"false\"/></ClientConfiguration>");
        programs.prepareNobody(answers, ap->caFile());
        ASSERT_FALSE(HasFatalFailure());
        // The user trusts this Access Point, so its document's own say on asking before its
        // commands holds (an untrusted one's commands always ask).
        ASSERT_EQ(testnet::asUnprivileged([] {
                      loadTrustedAccessPoints();
                      addTrustedAccessPoint("127.0.0.1");
                      return saveTrustedAccessPoints() == 0 ? std::string("saved") : "not saved";
                  }),
                  "saved");
    }

    // The static resource of the demo and the administrator's command, with more resources and
    // settings when given.
    std::string configuration(const std::string& resources, const std::string& settings) const {
        return "<ClientConfiguration><Resources><Resource "
               "type=\"tcp\"><resource-id>web.demo.test</resource-id>"
               "<resource-port>80</resource-port><ip>127.0.0.1</ip><port>" +
               std::to_string(tunnelPort) + "</port></Resource>" + resources +
               "</Resources><StartupCommands><CommandsMask>1</CommandsMask><Command>" + command +
               "</Command></StartupCommands><option name=\"startup-command-confirm\" value=\"false\"/>" +
               settings + "</ClientConfiguration>";
    }

    void startService() { programs.startService(); }
    // The installed ambrel as nobody, headless, loading the configuration.
    void startAmbrel(const std::string& configuration = "admin") {
        runAmbrel({"-noupdatecheck", "-dontwarnonlink",
                   "qrtp://127.0.0.1:" + std::to_string(ap->port()) + "/" + configuration});
    }
    void runAmbrel(const std::vector<std::string>& arguments) { programs.run(arguments); }
    int endAmbrel() { return programs.end(); }
    // A one-shot run's end, its output complete: the exit code, -1 when it still ran.
    int ambrelEnd() {
        int code = -1;
        if (!platform::waitForProcess(pid, static_cast<int>(kPatience.count()), &code))
            return -1;
        pid = 0;
        output.finish();
        return code;
    }
    void TearDown() override {
        programs.finish(HasFailure());
        DemoTestBed::TearDown();
    }

    // The files the command made, each checked to be root's.
    size_t commandRuns() {
        size_t runs = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(marker)) {
            struct stat info {};
            EXPECT_EQ(stat(entry.path().c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, 0u) << entry.path();
            ++runs;
        }
        return runs;
    }

    InstalledAmbrel programs{fs::path(std::getenv("AMBREL_ROOT"))};
    fs::path marker;
    std::string command;
    ChildOutputReader& output = programs.output;
    int& pid = programs.pid;
};

TEST_F(AmbrelInstalledRoot, TheServiceRunsTheAdministratorsCommandOnceForAGroupMember) {
    startService();
    startAmbrel();
    ASSERT_TRUE(output.waitFor(kLoaded, 0, kPatience)) << output.output();
    EXPECT_TRUE(listensOn(tunnelPort));
    EXPECT_EQ(commandRuns(), 1u);
    EXPECT_EQ(endAmbrel(), 0);
    EXPECT_FALSE(listensOn(tunnelPort));
    EXPECT_EQ(commandRuns(), 1u) << "the command ran once";
}

// The service as its unit runs it is found by a group member's one-shot "-clearip".
TEST_F(AmbrelInstalledRoot, ClearIpOfAGroupMemberReachesTheServiceTheUnitStarted) {
    startService();
    runAmbrel({"-clearip"});
    const int code = ambrelEnd();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(output.count("Quillon status: HELPER_STATUS_READY"), 1u) << output.output();
    EXPECT_EQ(output.count("QN Release All Request"), 1u);
    EXPECT_EQ(output.count("Quillon is unavailable"), 0u);
}

// A user outside the client group: the service closes his connections before its challenge. The
// program says so at once and once, without waiting for a service that will not answer, and a
// "-clearip" the service could not be asked for ends with 1 (one with nothing recorded ends with 0).
TEST_F(AmbrelInstalledRoot, ClearIpOfAUserOutsideTheClientGroupSaysTheServiceDidNotAcceptIt) {
    programs.configure("root", {command});
    startService();
    runAmbrel({"-clearip"});
    const int code = ambrelEnd();
    EXPECT_EQ(code, 1) << output.output();
    EXPECT_EQ(output.count("the service did not accept this program (5030203)"), 1u) << output.output();
    EXPECT_EQ(output.count("Ask your administrator to make you a member of the service's client group"), 1u)
        << output.output();
    EXPECT_EQ(output.count("Initialize service timeout"), 0u) << output.output();
    EXPECT_EQ(output.count("QN Release All Request"), 0u) << output.output();
}

TEST_F(AmbrelInstalledRoot, WithTheServiceStoppedTheLoadSaysSoAndAppliesNothing) {
    startAmbrel();
    ASSERT_TRUE(output.waitFor("needs the privileged service, which cannot be used (5030202)", 0, kPatience))
        << output.output();
    EXPECT_EQ(output.count(kLoaded), 0u);
    EXPECT_FALSE(listensOn(tunnelPort));
    EXPECT_EQ(commandRuns(), 0u);
}

// A configuration that needs everything the service does for a user: a virtual address from a
// reverse tunnel, two DNS suffixes, the administrator's command and the host name registered in
// DNS (named on 127.0.0.1:53), with /etc/resolv.conf in an overlay of the test's own; its dynamic
// resource has the service install and start the driver the install ships.
class AmbrelInstalledFullRoot : public AmbrelInstalledRoot {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: namespaces, the service and another user";
        ASSERT_EQ(testnet::overlayEtc(std::string(std::getenv("AMBREL_ROOT")) + "/etc-overlay"), "");
        writeFile("/etc/resolv.conf", kResolvConf);
        AmbrelInstalledRoot::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // testap hands out 10.64.0.1, whose class network 10.0.0.0/8 the namespace's own 10.9.0.1/24
        // would overlap: the service rightly refuses an address that conflicts with a local network.
        ASSERT_TRUE(testnet::ip({"addr", "del", "10.9.0.1/24", "dev", testnet::kInterface}));
        writeFile(
            root / "testap" / "configs" / "full.xml",
            configuration("<Resource type=\"dynamic\" protocol=\"tcp\"><resource-id>intranet</resource-id>"
                          "<ip>10.30.0.0-10.30.0.255</ip><port>443</port></Resource>",
                          "<option name=\"acquire-ip\" value=\"true\"/><DNSForwarding value=\"true\"/>"
                          "<DNSSuffix value=\"corp.test,lab.test\"/>"));
        ASSERT_EQ(testnet::asUnprivileged([] {
                      const std::string suffix = "example.test";
                      return writeRegistryString(platform::HKEY_CURRENT_USER, AmbrelRegistry::kKey,
                                                 AmbrelRegistry::kDnsSuffix, suffix.c_str(),
                                                 static_cast<int>(suffix.size() + 1)) == 0
                                 ? std::string("written")
                                 : "not written";
                  }),
                  "written");
        names = std::make_unique<bindtest::BindServer>();
        char name[256] = {};
        ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
        hostName = std::string(name) + ".example.test";
    }

    void expectNothingApplied() {
        EXPECT_EQ(testnet::ipOutput({"-4", "addr"}).find("10.64."), std::string::npos);
        EXPECT_EQ(fileText("/etc/resolv.conf"), kResolvConf);
        EXPECT_EQ(commandRuns(), 0u);
        EXPECT_TRUE(names->addresses(hostName).empty());
        EXPECT_FALSE(listensOn(tunnelPort));
    }

    static constexpr const char* kResolvConf = "nameserver 127.0.0.1\nsearch home.test\n";
    std::unique_ptr<bindtest::BindServer> names;
    std::string hostName;
};

TEST_F(AmbrelInstalledFullRoot, WhatTheServiceDoesHoldsWhileLoadedAndIsGoneAfterTheEnd) {
    startService();
    startAmbrel("full");
    ASSERT_TRUE(output.waitFor(kLoaded, 0, kPatience)) << output.output();
    EXPECT_NE(testnet::ipOutput({"-4", "addr"}).find("10.64."), std::string::npos);
    const std::string resolver = fileText("/etc/resolv.conf");
    EXPECT_NE(resolver.find("corp.test"), std::string::npos) << resolver;
    EXPECT_NE(resolver.find("lab.test"), std::string::npos) << resolver;
    EXPECT_EQ(commandRuns(), 1u);
    EXPECT_FALSE(names->addresses(hostName).empty()) << hostName;

    EXPECT_EQ(endAmbrel(), 0);
    EXPECT_EQ(testnet::ipOutput({"-4", "addr"}).find("10.64."), std::string::npos);
    EXPECT_EQ(fileText("/etc/resolv.conf"), kResolvConf);
    EXPECT_TRUE(names->addresses(hostName).empty());
    EXPECT_EQ(commandRuns(), 1u) << "the command ran once";
}

TEST_F(AmbrelInstalledFullRoot, WithTheServiceStoppedTheLoadSaysSoAndAppliesNothing) {
    startAmbrel("full");
    ASSERT_TRUE(output.waitFor("needs the privileged service, which cannot be used (5030202)", 0, kPatience))
        << output.output();
    EXPECT_EQ(output.count(kLoaded), 0u);
    expectNothingApplied();
}

} // namespace
