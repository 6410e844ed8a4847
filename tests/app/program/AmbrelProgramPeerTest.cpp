// test-label: peer
// The ambrel program end to end on the headless back-end, its login answered from a scripted
// answers file: testap (with a login) serves the demo's configuration, one static TCP resource
// that testap relays to python's web server; curl fetches through the tunnel. Also the second
// copy, the end of the session by SIGTERM, the desktop entry and ./dev demo itself.
#include "app/application/Ambrel.h"
#include "app/dialogs/login/LoginDialogBase.h"
#include "app/program/AmbrelProcess.h"
#include "app/program/DemoAccessPoint.h"
#include "app/program/DemoTestBed.h"
#include "app/program/ProgramTestFiles.h"
#include "fixtures/SourceTree.h"
#include "fixtures/ap/EndToEndClient.h"
#include "fixtures/ap/EndToEndPorts.h"
#include "fixtures/ap/TestApProgram.h"
#include "fixtures/peers/FolderHttpServer.h"
#include "fixtures/process/ChildOutputReader.h"
#include "fixtures/process/ProgramOutput.h"
#include "platform/files/Paths.h"
#include "platform/process/Process.h"
#include "platform/ui/WindowSystem.h"
#include "platform/ui/headless/HeadlessBackend.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace programtest;
constexpr const char* kLoggedOff = "the client logged its session off";
// The main window started its loader listener.
constexpr const char* kListening = "Loader: listening on UDP port";

using AmbrelProgramPeer = DemoTestBed;

TEST_F(AmbrelProgramPeer, LogsInAndCurlGetsAFileThroughTheStaticTunnelByteExact) {
    std::unique_ptr<AmbrelProcess> program = loaded();
    EXPECT_TRUE(ap->waitFor(kLoginPassed)); // its log is read by a thread that may lag behind

    const fs::path fetched = root / "fetched.bin";
    programOutput({"curl", "-sS", "--max-time", "30", "-o", fetched.string(),
                   "http://127.0.0.1:" + std::to_string(tunnelPort) + "/file.bin"});
    EXPECT_TRUE(fileText(fetched) == served) << "fetched " << fileText(fetched).size() << " bytes";
    // The catalogue and the configuration came over one connection, which logged in once.
    ASSERT_TRUE(ap->waitFor("relayed to"));
    EXPECT_EQ(ap->count(kLoginPassed), 1u) << ap->log();

    EXPECT_EQ(endSession(*program), 0) << program->log();
}

TEST_F(AmbrelProgramPeer, TheEndOfTheSessionUnloadsLogsOffAndExitsZero) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        std::unique_ptr<AmbrelProcess> program = loaded();
        ASSERT_TRUE(listensOn(tunnelPort)) << signal;
        const size_t before = ap->logged();

        EXPECT_EQ(endSession(*program, signal), 0) << signal << "\n" << program->log();

        EXPECT_FALSE(listensOn(tunnelPort)) << signal;
        EXPECT_TRUE(ap->waitFor(kLoggedOff, before)) << signal;
    }
}

TEST_F(AmbrelProgramPeer, SigtermWhileTheLoginPromptIsOpenCancelsItAndExitsZero) {
    // In-process, so that the prompt stays open (an answers file cancels what it leaves open);
    // the end of the session comes from another thread, as from the signal watcher.
    platform::ui::HeadlessBackend backend;
    platform::ui::WindowSystem system(backend);
    Ambrel app(system, {"ambrel", "-noupdatecheck", "-dontwarnonlink", link()});
    std::thread ender;
    backend.answerDialogs([&](platform::ui::Dialog& dialog) {
        if (dialog.templateId() != LoginDialogBase::kTemplateId)
            return platform::ui::HeadlessBackend::Answer::Done;
        if (!ender.joinable())
            ender = std::thread([&app] { app.endSession(); });
        return platform::ui::HeadlessBackend::Answer::KeepOpen;
    });

    EXPECT_EQ(app.run(), 0);

    ASSERT_TRUE(ender.joinable()) << "the login prompt was never shown";
    ender.join();
    EXPECT_EQ(ap->count(kLoginPassed), 0u);
    EXPECT_FALSE(listensOn(tunnelPort));
}

// No program uses the tunnel: only the engine's own connection sees the Access Point go.
TEST_F(AmbrelProgramPeer, AnAccessPointThatDiesWhileTheTunnelIsIdleIsReported) {
    std::unique_ptr<AmbrelProcess> program = loaded();
    ap->killNow();
    EXPECT_TRUE(program->waitFor(
        "The connection to the Access Point 127.0.0.1:" + std::to_string(ap->port()) + " ended"))
        << program->log();
    EXPECT_EQ(endSession(*program), 0) << program->log();
}

TEST_F(AmbrelProgramPeer, ACancelledLoginIsNoErrorAndEndsWithTheNoneLoadedCode) {
    const std::string cancelling = (root / "cancel.txt").string();
    writeFile(cancelling, "dialog 203\nclick 2\n");
    ASSERT_EQ(chmod(cancelling.c_str(), 0600), 0);
    AmbrelProcess program({"-dontwarnonlink", link()}, cancelling);

    EXPECT_EQ(program.exitCode(static_cast<int>(kPatience.count())), Link::kNoneLoadedExitCode)
        << program.log();
    EXPECT_EQ(ap->count(kLoginPassed), 0u);
    EXPECT_EQ(program.count("666"), 0u) << program.log();
    EXPECT_EQ(program.count("ERROR"), 0u) << program.log();
}

TEST_F(AmbrelProgramPeer, ASecondCopyWithoutLinksEndsAtOnceWhileTheFirstRuns) {
    std::unique_ptr<AmbrelProcess> first = loaded();

    AmbrelProcess second({}, "");
    EXPECT_EQ(second.exitCode(static_cast<int>(kPatience.count())), 0) << second.log();
    EXPECT_EQ(second.count(kListening), 0u) << "the second copy made no main window";

    EXPECT_EQ(endSession(*first), 0);
}

// "-exborrow" is the drive-mapping copy's own: a link given with it would never load beside the
// running copy, and the program would never end.
TEST_F(AmbrelProgramPeer, ASecondCopyWithExternalBorrowSaysItLoadsNoLinkAndEnds) {
    std::unique_ptr<AmbrelProcess> first = loaded();

    AmbrelProcess second({"-exborrow", link()}, "");
    EXPECT_EQ(second.exitCode(static_cast<int>(kPatience.count())), Link::kNoneLoadedExitCode)
        << second.log();
    EXPECT_EQ(second.count("ambrel: -exborrow is the drive-mapping copy's own option (with -mapdrive or "
                           "-unmapdrive); no link is loaded"),
              1u)
        << second.log();
    EXPECT_EQ(second.count("Running in external borrow mode"), 0u) << second.log();

    EXPECT_EQ(endSession(*first), 0);
}

// Runs a program to its end, its output and errors in said; the exit code, -1 when it did not
// start or end in time.
int runToEnd(const std::string& program, const std::vector<std::string>& arguments,
             std::optional<std::vector<std::string>> environment, std::string& said) {
    ChildOutput output;
    platform::LaunchRequest request;
    request.program = program;
    request.arguments = arguments;
    request.environment = std::move(environment);
    request.startup.stdOutput = output.writeEnd();
    request.startup.stdError = output.writeEnd();
    int pid = 0;
    if (!platform::launchProcess(request, &pid))
        return -1;
    output.closeWriteEnd();
    said = output.readAll();
    int code = -1;
    return platform::waitForProcess(pid, 300000, &code) ? code : -1;
}

TEST(AmbrelDesktopEntry, ValidatesAndClaimsNoMimeType) {
    const std::string entry = sourcetree::folder() + "/data/ambrel.desktop";
    std::string said;

    EXPECT_EQ(runToEnd("desktop-file-validate", {"desktop-file-validate", entry}, std::nullopt, said), 0)
        << said;
    EXPECT_EQ(said, "");
    EXPECT_EQ(fileText(entry).find("MimeType"), std::string::npos);
}

// Run as a runner without a desktop session runs it (no runtime or cache folder set), with a home
// and a temporary folder of its own: the demo leaves nothing in either.
TEST(AmbrelDemo, RunsHeadlessAndShowsThePageFetchedThroughTheTunnelLeavingNothingBehind) {
    const fs::path home = fs::path(platform::Paths::root()) / "runner-home";
    const fs::path temporary = fs::path(platform::Paths::root()) / "runner-tmp";
    fs::create_directories(home);
    fs::create_directories(temporary);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (name.rfind("AMBREL_", 0) != 0 && name.rfind("XDG_", 0) != 0 && name != "HOME" &&
            name != "TMPDIR" && name != "GSETTINGS_BACKEND" && name != "DBUS_SESSION_BUS_ADDRESS")
            environment.push_back(text);
    }
    environment.push_back("HOME=" + home.string());
    environment.push_back("TMPDIR=" + temporary.string());
    environment.push_back("AMBREL_UI=headless");
    environment.push_back("AMBREL_DEMO_BUILD=" + buildFolder().string());
    std::string said;

    EXPECT_EQ(runToEnd(sourcetree::folder() + "/dev", {"dev", "demo"}, environment, said), 0) << said;
    EXPECT_NE(said.find("Hello through the Ambrel tunnel."), std::string::npos) << said;
    EXPECT_NE(said.find("ambrel ended on SIGTERM with exit code 0"), std::string::npos) << said;
    for (const fs::path& folder : {home, temporary})
        for (const fs::directory_entry& left : fs::recursive_directory_iterator(folder))
            ADD_FAILURE() << "the demo left " << left.path();
}

} // namespace
