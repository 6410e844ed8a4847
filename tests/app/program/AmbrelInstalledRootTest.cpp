// test-label: root
// The programs as a machine runs them: installed with the build's install rules into a staged
// root (DESTDIR), the installed quillon as root, started as its systemd unit starts it, and the
// installed ambrel headless as nobody, a member of the client group "nogroup", loading a link whose
// configuration runs a command as administrator. In a network of its own (the fixed ports).
#include "app/api/AmbrelRegistry.h"
#include "app/program/DemoTestBed.h"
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

constexpr uid_t kNobody = 65534;
constexpr const char* kClientGroup = "nogroup";

// A folder or file given to nobody, readable by nobody else.
void giveToNobody(const fs::path& path, mode_t mode) {
    ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

class AmbrelInstalledRoot : public DemoTestBed {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: a network of its own, the service and another user";
        ASSERT_EQ(testnet::enter(), "");
        DemoTestBed::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(chmod(root.c_str(), 0711), 0);
        install();
        ASSERT_FALSE(HasFatalFailure());
        marker = root / "ran";
        fs::create_directories(marker);
        command = "/usr/bin/mktemp " + (marker / "by-ambrel.XXXXXX").string();
        configure();
        ASSERT_FALSE(HasFatalFailure());
        prepareNobody();
    }

    // cmake --install into the staged root; the service recorded with its installed program.
    void install() {
        stage = root / "stage";
        const std::string installed = programOutput({"env", "DESTDIR=" + stage.string(), "cmake", "--install",
                                                     buildFolder().string(), "--prefix", "/usr"});
        ambrel = stage / "usr" / "bin" / "ambrel";
        quillon = stage / "usr" / "bin" / "quillon";
        ASSERT_TRUE(fs::exists(ambrel)) << installed;
        ASSERT_TRUE(fs::exists(quillon)) << installed;
        ASSERT_EQ(programOutput({quillon.string(), "--service-install"}).find("Unable"), std::string::npos);
    }

    // The service's settings: the installed client, its group and the one command it may run.
    void configure() {
        platform::HKEY key = nullptr;
        ASSERT_EQ(platform::regCreateKey(platform::HKEY_LOCAL_MACHINE, HELPER_QUILLON_KEY, &key), 0);
        ASSERT_EQ(platform::regSetStringValue(key, "ClientProgram", ambrel.string()), 0);
        ASSERT_EQ(platform::regSetStringValue(key, "ClientGroup", kClientGroup), 0);
        const std::string list = command + std::string(2, '\0');
        ASSERT_EQ(platform::regSetValue(key, "AllowedCommands", platform::REG_MULTI_SZ, list.data(),
                                        static_cast<uint32_t>(list.size())),
                  0);
        platform::regCloseKey(key);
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

    // nobody's own folders, answers and trust in testap's authority.
    void prepareNobody() {
        fs::create_directories(root / "users");
        ASSERT_EQ(chmod((root / "users").c_str(), 0755), 0);
        const fs::path own = root / "users" / std::to_string(kNobody);
        fs::create_directories(own);
        giveToNobody(own, 0700);
        fs::create_directories(root / ("temp-" + std::to_string(kNobody)));
        giveToNobody(root / ("temp-" + std::to_string(kNobody)), 0700);
        nobodyAnswers = own / "answers.txt";
        fs::copy_file(answers, nobodyAnswers);
        giveToNobody(nobodyAnswers, 0600);
        const std::string caFile = ap->caFile();
        ASSERT_EQ(chmod(caFile.c_str(), 0644), 0);
        ASSERT_EQ(testnet::asUnprivileged([caFile] {
                      return endtoend::EndToEndClient::trust(caFile) ? std::string("trusted") : "not trusted";
                  }),
                  "trusted");
        // The user trusts this Access Point, so its document's own say on asking before its
        // commands holds (an untrusted one's commands always ask).
        ASSERT_EQ(testnet::asUnprivileged([] {
                      loadTrustedAccessPoints();
                      addTrustedAccessPoint("127.0.0.1");
                      return saveTrustedAccessPoints() == 0 ? std::string("saved") : "not saved";
                  }),
                  "saved");
    }

    // The installed quillon as the unit runs it: in the foreground, telling systemd it is ready.
    void startService() {
        service.program = quillon.string();
        ASSERT_TRUE(service.start({"-log-level", "4"}));
        ASSERT_TRUE(service.waitForNotice("READY=1")) << service.errorText();
    }

    // The installed ambrel as nobody, headless, loading the configuration.
    void startAmbrel(const std::string& configuration = "admin") {
        runAmbrel({"-noupdatecheck", "-dontwarnonlink",
                   "qrtp://127.0.0.1:" + std::to_string(ap->port()) + "/" + configuration});
    }
    void runAmbrel(const std::vector<std::string>& arguments) {
        platform::UserAccount account;
        ASSERT_TRUE(platform::lookupUser(kNobody, account));
        platform::LaunchRequest request;
        request.program = ambrel.string();
        request.arguments = {"ambrel", "-log-console", "-log-level", "4"};
        request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
        request.account = &account;
        request.environment = std::vector<std::string>{"AMBREL_ROOT=" + root.string(),
                                                       "AMBREL_UI=headless",
                                                       "AMBREL_UI_ANSWERS=" + nobodyAnswers.string(),
                                                       "PATH=/usr/bin:/bin",
                                                       "HOME=/nonexistent",
                                                       "ASAN_OPTIONS=" + asanOptions()};
        request.startup.stdOutput = output.writeEnd();
        request.startup.stdError = output.writeEnd();
        ASSERT_TRUE(platform::launchProcess(request, &pid));
        output.start();
    }
    static std::string asanOptions() {
        const char* options = std::getenv("ASAN_OPTIONS");
        return options != nullptr ? options : "";
    }
    int endAmbrel() {
        kill(pid, SIGTERM);
        int code = -1;
        if (!platform::waitForProcess(pid, Ambrel::kShutDownBoundMs + 10000, &code))
            return -1;
        pid = 0;
        return code;
    }
    void TearDown() override {
        if (pid != 0) {
            kill(pid, SIGKILL);
            platform::waitForProcess(pid, -1, nullptr);
        }
        output.finish();
        if (HasFailure())
            std::cerr << "--- ambrel's log:\n" << output.output();
        // The driver the service started outlives the program, as a driver does: the test ends it,
        // once the service is over, which may still be installing it for a program ended early.
        if (service.pid() > 0) {
            service.signal(SIGTERM);
            service.wait();
        }
        platform::Services().stop("zoclient", 5000, nullptr);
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

    fs::path stage;
    fs::path ambrel;
    fs::path quillon;
    fs::path marker;
    fs::path nobodyAnswers;
    std::string command;
    QuillonProgram service;
    ChildOutputReader output;
    int pid = 0;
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
    int code = -1;
    ASSERT_TRUE(platform::waitForProcess(pid, static_cast<int>(kPatience.count()), &code));
    pid = 0;
    output.finish();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(output.count("Quillon status: HELPER_STATUS_READY"), 1u) << output.output();
    EXPECT_EQ(output.count("QN Release All Request"), 1u);
    EXPECT_EQ(output.count("Quillon is unavailable"), 0u);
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
