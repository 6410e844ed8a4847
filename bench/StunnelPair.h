#pragma once

// What a user would pick instead of our tunnel: a TLS relay pair of stunnel processes, the client
// side accepting plain TCP on loopback and the server side, with a certificate of the run's test
// authority, connecting on to the sink.
#include "BenchProcess.h"

#include "platform/process/Process.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace bench {

class StunnelPair {
public:
    // folder: private to the run; caFile and the server's chain and key: PEM files.
    StunnelPair(const std::string& folder, const std::string& caFile, const std::string& chainFile,
                const std::string& keyFile, uint16_t sinkPort)
        : clientPort(freeLoopbackPort()), serverPort(freeLoopbackPort()) {
        const std::string program = platform::findProgram("stunnel4").empty() ? "stunnel" : "stunnel4";
        if (platform::findProgram(program).empty())
            throw std::runtime_error("stunnel is not installed");
        // Logs only errors: a line per connection would be part of what is measured.
        const std::string common = "foreground = yes\npid =\ndebug = 3\n";
        const std::string serverConf = folder + "/stunnel-server.conf";
        writeText(serverConf, common + "[sink]\naccept = 127.0.0.1:" + std::to_string(serverPort) +
                                  "\nconnect = 127.0.0.1:" + std::to_string(sinkPort) +
                                  "\ncert = " + chainFile + "\nkey = " + keyFile + "\n");
        const std::string clientConf = folder + "/stunnel-client.conf";
        writeText(clientConf, common +
                                  "[sink]\nclient = yes\naccept = 127.0.0.1:" + std::to_string(clientPort) +
                                  "\nconnect = 127.0.0.1:" + std::to_string(serverPort) +
                                  "\nCAfile = " + caFile + "\nverifyChain = yes\ncheckHost = localhost\n");
        server = std::make_unique<BenchProcess>(std::vector<std::string>{program, serverConf},
                                                folder + "/stunnel-server.log");
        server->waitForPort(serverPort, std::chrono::seconds(10));
        client = std::make_unique<BenchProcess>(std::vector<std::string>{program, clientConf},
                                                folder + "/stunnel-client.log");
        client->waitForPort(clientPort, std::chrono::seconds(10));
    }

    // Where the local program connects.
    uint16_t port() const { return clientPort; }

private:
    static void writeText(const std::string& path, const std::string& text) {
        std::ofstream out(path);
        out << text;
        if (!out)
            throw std::runtime_error("cannot write " + path);
    }

    uint16_t clientPort;
    uint16_t serverPort;
    // The client goes first: the server outlives the connections it relays.
    std::unique_ptr<BenchProcess> server;
    std::unique_ptr<BenchProcess> client;
};

} // namespace bench
