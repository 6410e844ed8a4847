// test-label: root
// The program's own update as a machine runs it: the installed ambrel (staged by the build's install
// rules, at the installed program's place), run headless as nobody, a member of the client group
// "nogroup", is offered a newer program signed with the update key by its update server, has it put
// in its own place, through the running installed quillon or through pkexec (a stand-in, which runs
// the installed program as nobody), and comes back as nobody, in his environment, running the new
// program and telling him so. No process of the program is left as root. In a network of its own
// (the service's fixed port).
#include "app/program/InstalledAmbrel.h"
#include "app/program/ProgramTestFiles.h"
#include "fixtures/fakes/UpdateSigner.h"
#include "fixtures/network/TestNetwork.h"
#include "fixtures/peers/HttpsTestSite.h"
#include "fixtures/peers/UpdateServerFixture.h"
#include "fixtures/process/FolderWatch.h"
#include "fixtures/process/StandInPkexec.h"
#include "platform/files/FileVersion.h"
#include "platform/files/Paths.h"
#include "sysint/update/UpdateSettings.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace programtest;

constexpr const char* kUpdatingGroup = "nogroup";
constexpr const char* kUpdatedNotice = "Client updated to latest version.";

// The bytes with the minor number of their version stamp one higher and the length kept, as the
// next build would carry; "" when that digit cannot grow.
std::string newerBuild(std::string bytes) {
    const std::string marker = platform::kFileVersionMarker;
    const size_t at = bytes.find(marker);
    const size_t major = at == std::string::npos ? at : bytes.find('.', at + marker.size());
    const size_t minor = major == std::string::npos ? major : bytes.find('.', major + 1);
    if (minor == std::string::npos || bytes[minor - 1] == '9')
        return "";
    ++bytes[minor - 1];
    return bytes;
}

struct ProgramProcess {
    int pid = 0;
    uid_t uid = 0;
    std::string environment; // "NAME=value" entries, each between line ends
    std::string arguments;   // the same
};

std::string entries(std::string text) {
    for (char& c : text)
        c = c == '\0' ? '\n' : c;
    return text;
}

// Every process running program (its file, or the file it replaced).
std::vector<ProgramProcess> processesOf(const std::string& program) {
    std::vector<ProgramProcess> found;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        std::error_code error;
        const std::string exe = fs::read_symlink(entry.path() / "exe", error).string();
        if (error || exe.rfind(program, 0) != 0)
            continue;
        ProgramProcess process;
        process.pid = std::stoi(name);
        const std::string status = fileText(entry.path() / "status");
        const size_t uid = status.find("\nUid:");
        if (uid != std::string::npos)
            process.uid = static_cast<uid_t>(std::stoul(status.substr(uid + 5)));
        process.environment = "\n" + entries(fileText(entry.path() / "environ"));
        process.arguments = "\n" + entries(fileText(entry.path() / "cmdline"));
        found.push_back(process);
    }
    return found;
}

// Until the file holds text, up to kPatience: the program started again logs only to its file.
bool waitForText(const fs::path& file, const std::string& text) {
    return waitForFolder(file.parent_path().string(), IN_CREATE | IN_MODIFY, kPatience,
                         [&] { return fileText(file).find(text) != std::string::npos; });
}

class AmbrelSelfUpdateRoot : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: a network of its own, the service and another user";
        ASSERT_EQ(testnet::enter(), "");
        root = fs::path(std::getenv("AMBREL_ROOT"));
        programs = std::make_unique<InstalledAmbrel>(root);
        programs->install();
        ASSERT_FALSE(HasFatalFailure());
        // The staged program at the place the program takes for the installed one.
        installed = platform::Paths::installedProgram();
        platform::Paths::ensureMachineFolder(fs::path(installed).parent_path().string());
        fs::copy_file(programs->ambrel, installed, fs::copy_options::overwrite_existing);
        ASSERT_EQ(chmod(installed.c_str(), 0755), 0);
        programs->ambrel = installed;
        next = newerBuild(fileText(installed));
        ASSERT_FALSE(next.empty());

        site = std::make_unique<HttpsTestSite>((root / "update").string());
        server = site->start("good");
        ASSERT_NE(server->port(), 0) << server->output();
        site->put("/zo/Ambrel.exe", next);
        site->put("/zo/Ambrel.exe.sig", updateSignatureOf(next));
        // Install on the update question, OK on the message that follows.
        const fs::path answers = root / "answers.txt";
        writeFile(answers, "dialog 241\nclick 1\ndialog 202\nclick 1\n");
        ASSERT_EQ(chmod(answers.c_str(), 0600), 0);
        programs->prepareNobody(answers.string(), site->certificates.caFile());
        ASSERT_FALSE(HasFatalFailure());
        const uint16_t port = server->port();
        ASSERT_EQ(testnet::asUnprivileged([port] {
                      return UpdateSettings::setAutoUpdateServer("localhost", port) ? std::string("set")
                                                                                    : "not set";
                  }),
                  "set");
    }
    void TearDown() override {
        if (!programs)
            return;
        // The program started again is not our child: it goes by its pid.
        for (const ProgramProcess& process : processesOf(installed))
            kill(process.pid, SIGKILL);
        programs->finish(HasFailure());
    }

    // The update server's digests: the new program, and the installed service's when it is checked.
    void serveVault(bool withService) {
        std::string vault =
            UpdateServerFixture::vaultEntry("Ambrel.exe", UpdateServerFixture::digestOf(next));
        if (withService)
            vault += UpdateServerFixture::vaultEntry(
                "Quillon.exe", UpdateServerFixture::digestOf(fileText(programs->quillon)));
        site->put("/zo/client/version.answer", vault);
    }

    // The program asked ended to make way, the new one is in place and runs as nobody in his
    // environment, told him of the update, and nothing of the program runs as root.
    void expectBackAsNobody() {
        const fs::path log = root / ("temp-" + std::to_string(InstalledAmbrel::kNobody)) / "debug.txt";
        ASSERT_TRUE(waitForText(log, kUpdatedNotice)) << fileText(log);
        int code = -1;
        EXPECT_TRUE(platform::waitForProcess(programs->pid, static_cast<int>(kPatience.count()), &code));
        programs->pid = 0;
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(fileText(installed) == next) << "the installed program was not replaced";
        const std::vector<ProgramProcess> running = processesOf(installed);
        ASSERT_EQ(running.size(), 1u);
        EXPECT_EQ(running[0].uid, InstalledAmbrel::kNobody);
        EXPECT_NE(running[0].arguments.find("\n-postupgrade2\n"), std::string::npos) << running[0].arguments;
        EXPECT_NE(running[0].environment.find("\nDISPLAY=:42\n"), std::string::npos)
            << running[0].environment;
        for (const ProgramProcess& process : running)
            EXPECT_NE(process.uid, 0u) << "process " << process.pid << " runs as root";
        const std::string logged = fileText(log);
        EXPECT_NE(logged.find("Upgrade done, need to restart Ambrel"), std::string::npos);
        EXPECT_EQ(logged.find("Copy File Failed"), std::string::npos);
        // A notice, not an error.
        const size_t told = logged.rfind(kUpdatedNotice);
        const size_t line = logged.rfind('\n', told);
        EXPECT_NE(logged.substr(line + 1, told - line - 1).find("INFO"), std::string::npos)
            << logged.substr(line + 1, told - line - 1);
    }

    // The service with this client group and these commands running, the program run as nobody
    // (environment entries of more first) comes back updated.
    void updateWithService(const std::string& group, const std::vector<std::string>& commands,
                           const std::string& path = "PATH=/usr/bin:/bin") {
        programs->configure(group, commands);
        ASSERT_FALSE(HasFatalFailure());
        serveVault(true);
        programs->startService();
        ASSERT_FALSE(HasFatalFailure());
        programs->run({}, {path, "DISPLAY=:42"});
        ASSERT_FALSE(HasFatalFailure());
        expectBackAsNobody();
    }

    // The request came from the installed program itself.
    bool askedTheService() const {
        return programs->output.output().find("Command=\"" + installed + "\" -postupgrade3 \"" + installed +
                                              "\"") != std::string::npos;
    }

    // A stand-in pkexec that runs the installed program as nobody: he may write its folder here, as
    // root may. The program finds it on pkexecPath().
    std::unique_ptr<StandInPkexec> pkexecAsNobody() {
        InstalledAmbrel::giveToNobody(fs::path(installed).parent_path(), 0755);
        auto pkexec =
            std::make_unique<StandInPkexec>((root / "pkexec-bin").string(), StandInPkexec::Answer::Run);
        InstalledAmbrel::giveToNobody(root / "pkexec-bin", 0755);
        pkexec->acceptCaller(installed);
        return pkexec;
    }
    std::string pkexecPath() const { return "PATH=" + (root / "pkexec-bin").string() + ":/usr/bin:/bin"; }

    fs::path root;
    std::unique_ptr<InstalledAmbrel> programs;
    std::string installed;
    std::string next;
    std::unique_ptr<HttpsTestSite> site;
    std::unique_ptr<HttpsTestServer> server;
};

// The service serves only the installed program, which asks for "-postupgrade3" itself: the
// downloaded copy never runs before it is installed.
TEST_F(AmbrelSelfUpdateRoot, ThroughTheRunningServiceAMemberGetsTheNewProgramBack) {
    updateWithService(kUpdatingGroup, {installed + " -postupgrade3 " + installed + " * *"});
    EXPECT_TRUE(askedTheService());
}

// As README's Installing leaves a machine: the group made and the service running, no command
// listed. The installed program's own update needs no entry.
TEST_F(AmbrelSelfUpdateRoot, AsInstalledAMemberUpdatesThroughTheServiceWithNoCommandListed) {
    updateWithService(kUpdatingGroup, {});
    EXPECT_TRUE(askedTheService());
}

// The running service does not serve a user outside its client group: the administrator's rights
// are asked for him instead, and his update goes through.
TEST_F(AmbrelSelfUpdateRoot, AUserTheServiceDoesNotServeIsOfferedPkexec) {
    const std::unique_ptr<StandInPkexec> pkexec = pkexecAsNobody();
    updateWithService("daemon", {}, pkexecPath());
    EXPECT_NE(programs->output.output().find("Quillon does not serve this user (5030203)"), std::string::npos)
        << programs->output.output();
    EXPECT_EQ(pkexec->calls().rfind(installed + "\n-postupgrade3\n" + installed + "\n", 0), 0u)
        << pkexec->calls();
}

// Without the service the installed program runs through pkexec; what comes back is started by the
// program that asked, as its user and in its environment, never by what pkexec ran.
TEST_F(AmbrelSelfUpdateRoot, ThroughPkexecTheProgramComesBackAsTheUserWhoAsked) {
    const std::unique_ptr<StandInPkexec> pkexec = pkexecAsNobody();
    serveVault(false);
    programs->run({}, {pkexecPath(), "DISPLAY=:42"});
    ASSERT_FALSE(HasFatalFailure());
    expectBackAsNobody();
    EXPECT_EQ(pkexec->refusals(), "");
    const std::string calls = pkexec->calls();
    EXPECT_EQ(calls.rfind(installed + "\n-postupgrade3\n" + installed + "\n", 0), 0u) << calls;
}

} // namespace
