// test-label: peer
// The ambrel program end to end on the headless back-end, its login answered from a scripted
// answers file: testap (with a login) serves the demo's configuration, one static TCP resource
// that testap relays to python's web server; curl fetches through the tunnel. Also the second
// copy, the end of the session by SIGTERM, the desktop entry and ./dev demo itself.
#include "app/application/Ambrel.h"
#include "app/dialogs/LoginDialogBase.h"
#include "fixtures/SourceTree.h"
#include "fixtures/ap/EndToEndClient.h"
#include "fixtures/ap/EndToEndPorts.h"
#include "fixtures/ap/TestApProgram.h"
#include "fixtures/peers/FolderHttpServer.h"
#include "fixtures/process/ChildOutputReader.h"
#include "fixtures/process/ProgramOutput.h"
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

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Long enough for a loaded machine; waits end as soon as what they wait for is there.
constexpr std::chrono::milliseconds kPatience{60000};
constexpr const char* kLoaded = "Loaded Configuration";
constexpr const char* kLoginPassed = "login step 1 on channel";
constexpr const char* kLoggedOff = "the client logged its session off";

fs::path buildFolder() {
    return fs::path(platform::executablePath(platform::currentProcessId())).parent_path().parent_path();
}

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    return read.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string filled(std::string text, const std::string& key, const std::string& value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

// A file whose every byte value shows up, so that a transfer that changed one byte fails.
std::string binaryFile() {
    std::string bytes;
    for (int i = 0; i < 70000; ++i)
        bytes.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    return bytes;
}

bool listensOn(uint16_t port) {
    return programOutput({"ss", "-ltnH"}).find("127.0.0.1:" + std::to_string(port) + " ") !=
           std::string::npos;
}

// testap with a login over the demo's files (data/demo), the configuration's port filled in.
class DemoAccessPoint {
public:
    DemoAccessPoint(const fs::path& folder, uint16_t webPort, uint16_t tunnelPort) : dir(folder) {
        const std::string demo = sourcetree::folder() + "/data/demo/";
        fs::create_directories(dir / "configs");
        writeFile(dir / "configs" / "demo.xml",
                  filled(filled(fileText(demo + "configs/demo.xml"), "@DEMO_ADDRESS@", "127.0.0.1"),
                         "@DEMO_PORT@", std::to_string(tunnelPort)));
        writeFile(dir / "destinations.txt",
                  filled(fileText(demo + "destinations.txt"), "@WEB_PORT@", std::to_string(webPort)));
        fs::copy_file(demo + "client.ezo", dir / "client.ezo");
    }
    ~DemoAccessPoint() {
        if (pid != 0) {
            kill(pid, SIGTERM);
            platform::waitForProcess(pid, static_cast<int>(kPatience.count()), nullptr);
        }
        errors.finish();
    }

    bool start() {
        platform::LaunchRequest request;
        request.program = testApProgramPath();
        request.arguments = {"testap", "--config", dir.string(), "--listen", "127.0.0.1:0", "--login"};
        request.startup.stdError = errors.writeEnd();
        if (!platform::launchProcess(request, &pid))
            pid = 0;
        errors.start();
        const std::string marker = "testap: listening on 127.0.0.1:";
        if (pid == 0 || !errors.waitFor(marker, 0, kPatience))
            return false;
        const std::string seen = errors.output();
        listenPort = static_cast<uint16_t>(std::atoi(seen.c_str() + seen.find(marker) + marker.size()));
        return listenPort != 0;
    }
    uint16_t port() const { return listenPort; }
    std::string caFile() const { return (dir / "ca.pem").string(); }
    bool waitFor(const std::string& text) { return errors.waitFor(text, 0, kPatience); }
    size_t count(const std::string& text) { return errors.count(text); }
    std::string log() { return errors.output(); }

private:
    fs::path dir;
    ChildOutputReader errors;
    int pid = 0;
    uint16_t listenPort = 0;
};

// The ambrel program, headless, answered from a file when one is given, logging to its output.
class AmbrelProcess {
public:
    AmbrelProcess(std::vector<std::string> arguments, const std::string& answers) {
        platform::LaunchRequest request;
        request.program = (buildFolder() / "src" / "app" / "ambrel").string();
        request.arguments = {"ambrel", "-log-console", "-log-level", "3", "-noupdatecheck"};
        request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (text.rfind("AMBREL_UI", 0) != 0 && text.rfind("DISPLAY=", 0) != 0 &&
                text.rfind("WAYLAND_DISPLAY=", 0) != 0)
                environment.push_back(text);
        }
        environment.push_back("AMBREL_UI=headless");
        if (!answers.empty())
            environment.push_back("AMBREL_UI_ANSWERS=" + answers);
        request.environment = environment;
        request.startup.stdOutput = output.writeEnd();
        request.startup.stdError = output.writeEnd();
        if (!platform::launchProcess(request, &pid))
            pid = 0;
        output.start();
    }
    ~AmbrelProcess() {
        if (pid != 0) {
            kill(pid, SIGKILL);
            platform::waitForProcess(pid, -1, nullptr);
        }
        output.finish();
    }

    bool started() const { return pid != 0; }
    bool waitFor(const std::string& text) { return output.waitFor(text, 0, kPatience); }
    size_t count(const std::string& text) { return output.count(text); }
    std::string log() { return output.output(); }
    void signal(int number) { kill(pid, number); }
    // The exit code, or -1 when the program still ran after timeoutMs.
    int exitCode(int timeoutMs) {
        int code = -1;
        if (!platform::waitForProcess(pid, timeoutMs, &code))
            return -1;
        pid = 0;
        return code;
    }

private:
    ChildOutputReader output;
    int pid = 0;
};

class AmbrelProgramPeer : public testing::Test {
protected:
    void SetUp() override {
        root = fs::path(std::getenv("AMBREL_ROOT"));
        fs::create_directories(root / "site");
        writeFile(root / "site" / "file.bin", served);
        web = std::make_unique<FolderHttpServer>((root / "site").string());
        ASSERT_TRUE(web->started());
        tunnelPort = endtoend::freeTcpPort("127.0.0.1");
        ap = std::make_unique<DemoAccessPoint>(root / "testap", web->getPort(), tunnelPort);
        ASSERT_TRUE(ap->start()) << ap->log();
        ASSERT_TRUE(endtoend::EndToEndClient::trust(ap->caFile()));
        answers = (root / "answers.txt").string();
        fs::copy_file(sourcetree::folder() + "/data/demo/answers.txt", answers);
        ASSERT_EQ(chmod(answers.c_str(), 0600), 0);
    }
    void TearDown() override {
        if (HasFailure() && ap)
            std::cerr << "--- testap's log:\n" << ap->log();
    }

    std::string link() const { return "qrtp://127.0.0.1:" + std::to_string(ap->port()) + "/demo"; }
    std::unique_ptr<AmbrelProcess> loaded() {
        auto program =
            std::make_unique<AmbrelProcess>(std::vector<std::string>{"-dontwarnonlink", link()}, answers);
        EXPECT_TRUE(program->started());
        EXPECT_TRUE(program->waitFor(kLoaded)) << program->log();
        return program;
    }
    // Ends the program as the end of the desktop session does; its exit code.
    static int endSession(AmbrelProcess& program) {
        program.signal(SIGTERM);
        return program.exitCode(Ambrel::kShutDownBoundMs + 10000);
    }

    const std::string served = binaryFile();
    fs::path root;
    std::unique_ptr<FolderHttpServer> web;
    uint16_t tunnelPort = 0;
    std::unique_ptr<DemoAccessPoint> ap;
    std::string answers;
};

TEST_F(AmbrelProgramPeer, LogsInAndCurlGetsAFileThroughTheStaticTunnelByteExact) {
    std::unique_ptr<AmbrelProcess> program = loaded();
    EXPECT_GE(ap->count(kLoginPassed), 1u);

    const fs::path fetched = root / "fetched.bin";
    programOutput({"curl", "-sS", "--max-time", "30", "-o", fetched.string(),
                   "http://127.0.0.1:" + std::to_string(tunnelPort) + "/file.bin"});
    EXPECT_TRUE(fileText(fetched) == served) << "fetched " << fileText(fetched).size() << " bytes";

    EXPECT_EQ(endSession(*program), 0) << program->log();
}

TEST_F(AmbrelProgramPeer, SigtermUnloadsLogsOffAndExitsZero) {
    std::unique_ptr<AmbrelProcess> program = loaded();
    ASSERT_TRUE(listensOn(tunnelPort));

    EXPECT_EQ(endSession(*program), 0) << program->log();

    EXPECT_FALSE(listensOn(tunnelPort));
    EXPECT_TRUE(ap->waitFor(kLoggedOff));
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

TEST_F(AmbrelProgramPeer, ASecondCopyWithoutLinksEndsAtOnceWhileTheFirstRuns) {
    std::unique_ptr<AmbrelProcess> first = loaded();

    AmbrelProcess second({}, "");
    EXPECT_EQ(second.exitCode(static_cast<int>(kPatience.count())), 0) << second.log();
    EXPECT_EQ(second.count("Loader listener"), 0u) << "the second copy made no main window";

    EXPECT_EQ(endSession(*first), 0);
}

TEST_F(AmbrelProgramPeer, ASecondCopyWithExternalBorrowRunsOn) {
    std::unique_ptr<AmbrelProcess> first = loaded();

    AmbrelProcess second({"-exborrow"}, "");
    ASSERT_TRUE(second.waitFor("Running in external borrow mode")) << second.log();
    ASSERT_TRUE(second.waitFor("Loader listener")) << second.log();

    EXPECT_EQ(endSession(second), 0);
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

TEST(AmbrelDemo, RunsHeadlessAndShowsThePageFetchedThroughTheTunnel) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::string(*entry).rfind("AMBREL_", 0) != 0)
            environment.push_back(*entry);
    environment.push_back("AMBREL_UI=headless");
    environment.push_back("AMBREL_DEMO_BUILD=" + buildFolder().string());
    std::string said;

    EXPECT_EQ(runToEnd(sourcetree::folder() + "/dev", {"dev", "demo"}, environment, said), 0) << said;
    EXPECT_NE(said.find("Hello through the Ambrel tunnel."), std::string::npos) << said;
    EXPECT_NE(said.find("ambrel ended on SIGTERM with exit code 0"), std::string::npos) << said;
}

} // namespace
