#pragma once

// The programs as a machine runs them: installed with the build's install rules into a staged
// root (DESTDIR), the installed quillon as root, started as its systemd unit starts it, and the
// installed ambrel headless as nobody, a member of the service's client group.
#include "app/application/Ambrel.h"
#include "app/program/ProgramTestFiles.h"
#include "fixtures/ap/EndToEndClient.h"
#include "fixtures/driver/zoclientd/StandInDaemon.h"
#include "fixtures/network/TestNetwork.h"
#include "fixtures/privileged/QuillonProgram.h"
#include "fixtures/process/ChildOutputReader.h"
#include "platform/process/Identity.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/services/Services.h"
#include "quillon/protocol/HelperProperty.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace programtest {

class InstalledAmbrel {
public:
    static constexpr uid_t kNobody = 65534;

    explicit InstalledAmbrel(fs::path root) : root(std::move(root)) {}

    // A folder or file given to nobody, readable by nobody else.
    static void giveToNobody(const fs::path& path, mode_t mode) {
        ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0) << path;
        ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    }

    // cmake --install into the staged root; the service recorded with its installed program.
    void install() {
        ASSERT_EQ(chmod(root.c_str(), 0711), 0);
        stage = root / "stage";
        const std::string installed = programOutput({"env", "DESTDIR=" + stage.string(), "cmake", "--install",
                                                     buildFolder().string(), "--prefix", "/usr"});
        ambrel = stage / "usr" / "bin" / "ambrel";
        quillon = stage / "usr" / "bin" / "quillon";
        ASSERT_TRUE(fs::exists(ambrel)) << installed;
        ASSERT_TRUE(fs::exists(quillon)) << installed;
        ASSERT_EQ(programOutput({quillon.string(), "--service-install"}).find("Unable"), std::string::npos);
    }

    // The service's settings: the installed client, its group and the commands it may run.
    void configure(const std::string& clientGroup, const std::vector<std::string>& commands) {
        platform::HKEY key = nullptr;
        ASSERT_EQ(platform::regCreateKey(platform::HKEY_LOCAL_MACHINE, HELPER_QUILLON_KEY, &key), 0);
        ASSERT_EQ(platform::regSetStringValue(key, "ClientProgram", ambrel.string()), 0);
        ASSERT_EQ(platform::regSetStringValue(key, "ClientGroup", clientGroup), 0);
        std::string list;
        for (const std::string& command : commands)
            list += command + '\0';
        list += '\0';
        if (!commands.empty()) {
            ASSERT_EQ(platform::regSetValue(key, "AllowedCommands", platform::REG_MULTI_SZ, list.data(),
                                            static_cast<uint32_t>(list.size())),
                      0);
        }
        platform::regCloseKey(key);
    }

    // nobody's own folders, answers and trust in the Access Point's authority.
    void prepareNobody(const std::string& answers, const std::string& caFile) {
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
        ASSERT_EQ(chmod(caFile.c_str(), 0644), 0);
        ASSERT_EQ(testnet::asUnprivileged([caFile] {
                      return endtoend::EndToEndClient::trust(caFile) ? std::string("trusted") : "not trusted";
                  }),
                  "trusted");
    }

    // The installed quillon as the unit runs it: in the foreground, telling systemd it is ready.
    void startService() {
        service.program = quillon.string();
        ASSERT_TRUE(service.start({"-log-level", "4"}));
        ASSERT_TRUE(service.waitForNotice("READY=1")) << service.errorText();
    }

    // The installed ambrel as nobody, headless; entries of more ("NAME=value") come before, and
    // so win over, the standard ones.
    void run(const std::vector<std::string>& arguments, const std::vector<std::string>& more = {}) {
        platform::UserAccount account;
        ASSERT_TRUE(platform::lookupUser(kNobody, account));
        platform::LaunchRequest request;
        request.program = ambrel.string();
        request.arguments = {"ambrel", "-log-console", "-log-level", "4"};
        request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
        request.account = &account;
        const char* asan = std::getenv("ASAN_OPTIONS");
        std::vector<std::string> environment = more;
        const std::vector<std::string> standard{"AMBREL_ROOT=" + root.string(),
                                                "AMBREL_UI=headless",
                                                "AMBREL_UI_ANSWERS=" + nobodyAnswers.string(),
                                                "PATH=/usr/bin:/bin",
                                                "HOME=/nonexistent",
                                                "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "")};
        environment.insert(environment.end(), standard.begin(), standard.end());
        request.environment = environment;
        request.startup.stdOutput = output.writeEnd();
        request.startup.stdError = output.writeEnd();
        ASSERT_TRUE(platform::launchProcess(request, &pid));
        output.start();
    }
    // Ends the program as the end of the desktop session does: its exit code, -1 when it still ran.
    int end() {
        kill(pid, SIGTERM);
        int code = -1;
        if (!platform::waitForProcess(pid, Ambrel::kShutDownBoundMs + 10000, &code))
            return -1;
        pid = 0;
        return code;
    }
    // The test's end: the program killed when it still runs, its log shown when the test failed.
    void finish(bool failed) {
        if (pid != 0) {
            kill(pid, SIGKILL);
            platform::waitForProcess(pid, -1, nullptr);
            pid = 0;
        }
        output.finish();
        if (failed)
            std::cerr << "--- ambrel's log:\n" << output.output();
        // The driver the service started outlives the program, as a driver does: the test ends it,
        // once the service is over, which may still be installing it for a program ended early.
        if (service.pid() > 0) {
            service.signal(SIGTERM);
            service.wait();
        }
        drivertest::stopDaemon();
    }

    const fs::path root;
    fs::path stage;
    fs::path ambrel;
    fs::path quillon;
    fs::path nobodyAnswers;
    QuillonProgram service;
    ChildOutputReader output;
    int pid = 0;
};

} // namespace programtest
