/*
 * Prepares a folder with the demo's configuration, destinations and client file, then runs testap
 * on it as a child process. The constructor only writes files; start() launches the child and
 * learns its port from its error output, which the log methods read too. A nonzero pid means a
 * child that still has to be ended, by killNow() or by the destructor.
 */
#pragma once

#include "app/program/ProgramTestFiles.h"
#include "fixtures/SourceTree.h"
#include "fixtures/ap/TestApProgram.h"
#include "fixtures/process/ChildOutputReader.h"
#include "platform/process/Process.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace programtest {

// testap with a login over the demo's files (data/demo), the configuration's port filled in.
class DemoAccessPoint {
public:
    // login: the options that script testap's logins.
    DemoAccessPoint(const fs::path& folder, uint16_t webPort, uint16_t tunnelPort,
                    std::vector<std::string> login = {"--login"})
        : dir(folder), loginOptions(std::move(login)) {
        const std::string demo = sourcetree::folder() + "/data/demo/";
        fs::create_directories(dir / "configs");
        writeFile(dir / "configs" / "demo.xml",
                  filled(filled(fileText(demo + "configs/demo.xml"), "@DEMO_ADDRESS@", "127.0.0.1"),
                         "@DEMO_PORT@", std::to_string(tunnelPort)));
        writeFile(dir / "destinations.txt",
                  filled(fileText(demo + "destinations.txt"), "@WEB_PORT@", std::to_string(webPort)));
        // Overwriting lets a second instance be built over the same folder, where copy_file would
        // otherwise fail on the existing file.
        fs::copy_file(demo + "client.ezo", dir / "client.ezo", fs::copy_options::overwrite_existing);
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
        request.arguments = {"testap", "--config", dir.string(), "--listen", "127.0.0.1:0"};
        request.arguments.insert(request.arguments.end(), loginOptions.begin(), loginOptions.end());
        request.startup.stdError = errors.writeEnd();
        // With pid at 0 the destructor sends no signal; kill() on 0 would reach the test's own
        // process group.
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
    // Ends testap at once, as a crash would: its connections are reset.
    void killNow() {
        if (pid == 0)
            return;
        kill(pid, SIGKILL);
        platform::waitForProcess(pid, static_cast<int>(kPatience.count()), nullptr);
        // Keeps the destructor from signalling a process already waited for.
        pid = 0;
    }
    // 0 until start() has read it; not the tunnel's port given to the constructor.
    uint16_t port() const { return listenPort; }
    std::string caFile() const { return (dir / "ca.pem").string(); }
    // From a position of the log on (its size before, from logged()).
    bool waitFor(const std::string& text, size_t from = 0) { return errors.waitFor(text, from, kPatience); }
    size_t logged() { return errors.output().size(); }
    size_t count(const std::string& text) { return errors.count(text); }
    std::string log() { return errors.output(); }

private:
    fs::path dir;
    std::vector<std::string> loginOptions;
    ChildOutputReader errors;
    int pid = 0;
    uint16_t listenPort = 0;
};

} // namespace programtest
