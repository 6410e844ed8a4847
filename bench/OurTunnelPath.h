#pragma once

// Our path: a fixed TCP tunnel in this process, through a test Access Point running as a separate
// testap process that relays to the sink.
#include "BenchProcess.h"

#include "base/ezo/Ezo.h"
#include "base/objects/Reference.h"
#include "qrtp/filters/AppFilterRegistry.h" // completes the type QRTPTunnel.h holds a CountedPtr of
#include "qrtp/tcp/QRTPTunnelTCP.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

// The path cannot run in this tree (a piece is missing); not a failure of the run.
class Unavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The name the tunnel asks the Access Point for; its destination table maps it to the sink.
constexpr const char* kSinkHostName = "sink.bench";

// testap with a configuration folder holding the server's certificate and key (as testap names
// them) and a destination table that maps kSinkHostName to the sink.
class TestApProcess {
public:
    // folder: made by testap::TestPki with goodServer(); ownExecutable: this benchmark, which
    // lies in <build>/bench/ beside <build>/tools/testap/testap.
    // extraArguments: further options of testap (e.g. "--record-bytes", "1").
    TestApProcess(const std::string& folder, uint16_t sinkPort, const std::string& ownExecutable,
                  const std::vector<std::string>& extraArguments = {})
        : listenPort(freeLoopbackPort()) {
        const std::filesystem::path build = std::filesystem::path(ownExecutable).parent_path().parent_path();
        const std::string program = (build / "tools" / "testap" / "testap").string();
        if (!std::filesystem::exists(program))
            throw Unavailable("no testap program at " + program);
        const std::string help = helpText(program, folder);
        if (help.find("destinations.txt") == std::string::npos)
            throw Unavailable("this testap does not relay yet (its --help names no destinations.txt)");
        std::ofstream table(folder + "/destinations.txt");
        table << "tcp " << kSinkHostName << ' ' << sinkPort << " 127.0.0.1:" << sinkPort << '\n';
        if (!table.flush())
            throw std::runtime_error("cannot write " + folder + "/destinations.txt");
        std::vector<std::string> arguments{program, "--config", folder, "--listen",
                                           "127.0.0.1:" + std::to_string(listenPort)};
        // A line per record would be part of what is measured; the option may not exist yet.
        if (help.find("--quiet") != std::string::npos)
            arguments.push_back("--quiet");
        for (const std::string& argument : extraArguments) {
            if (argument.rfind("--", 0) == 0 && help.find(argument) == std::string::npos)
                throw Unavailable("this testap has no " + argument);
            arguments.push_back(argument);
        }
        process = std::make_unique<BenchProcess>(arguments, folder + "/testap.log");
        process->waitForPort(listenPort, std::chrono::seconds(10));
    }

    uint16_t port() const { return listenPort; }

private:
    // What `testap --help` prints; "" when it fails.
    static std::string helpText(const std::string& program, const std::string& folder) {
        const std::string file = folder + "/testap-help.txt";
        BenchProcess helpRun({program, "--help"}, file);
        int code = 0;
        if (!helpRun.waitForExit(10000, code) || code != 0)
            return "";
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    uint16_t listenPort;
    std::unique_ptr<BenchProcess> process;
};

// A started tunnel, stopped and joined when it goes.
class StartedTunnel {
public:
    explicit StartedTunnel(QRTPTunnel* made) : tunnel(made) {
        if (!tunnel->start())
            throw std::runtime_error("a tunnel's thread did not start");
    }
    ~StartedTunnel() {
        tunnel->stop();
        tunnel->join();
    }
    StartedTunnel(const StartedTunnel&) = delete;
    StartedTunnel& operator=(const StartedTunnel&) = delete;
    template <class Kind> Kind& as() { return static_cast<Kind&>(*tunnel); }

private:
    Reference<QRTPTunnel> tunnel;
};

// A started fixed tunnel from a loopback listener of its own to kSinkHostName:sinkPort through the
// Access Point at localhost:apPort (the name goes through the normal resolver). The tunnel listens
// from its construction on, so connections may follow at once.
class OurTunnel {
public:
    OurTunnel(uint16_t apPort, uint16_t sinkPort) {
        QRTPTunnelTCP* made = nullptr;
        try {
            made = new QRTPTunnelTCP("localhost", apPort, kSinkHostName, sinkPort, htonl(INADDR_LOOPBACK), 0);
        } catch (const Ezo& error) {
            throw std::runtime_error("the tunnel cannot listen: " + error.toString());
        }
        listenPort = made->getLocalPort();
        started = std::make_unique<StartedTunnel>(made);
    }

    uint16_t port() const { return listenPort; }

private:
    std::unique_ptr<StartedTunnel> started;
    uint16_t listenPort = 0;
};

} // namespace bench
