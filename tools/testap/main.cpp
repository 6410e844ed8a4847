// testap: the test Access Point as a program. Serves the tunnel protocol's upgrade and records
// with the certificate of a configuration folder and logs what it receives to standard error.
#include "base/Logger.h"
#include "testap/ListenAddress.h"
#include "testap/TerminationSignals.h"
#include "testap/TestAccessPoint.h"
#include "testap/TestPki.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

namespace {

constexpr const char* kChainFile = "server-chain.pem";
constexpr const char* kKeyFile = "server-key.pem";
constexpr const char* kClientCaFile = "client-ca.pem";
constexpr const char* kDefaultListen = "127.0.0.1:8443";

void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: testap --config DIR [--listen ADDR:PORT] [--verbose]\n"
                 "\n"
                 "A test Access Point for the tunnel client: answers the HTTP upgrade, answers a PING on\n"
                 "channel 0 and logs every record it receives to standard error. Not part of the product.\n"
                 "\n"
                 "  --config DIR        folder of the server's files:\n"
                 "                        %s  the server certificate, then its issuers (PEM)\n"
                 "                        %s    its private key (PEM)\n"
                 "                        %s     optional: authorities whose client certificates are\n"
                 "                                       asked for (their names are sent to the client)\n"
                 "                      When DIR holds no %s, a test authority and a server\n"
                 "                      certificate for \"localhost\" and 127.0.0.1 are made there; clients\n"
                 "                      trust DIR/ca.pem. The authority's key is never written.\n"
                 "  --listen ADDR:PORT  dotted IPv4 address and port (default %s; port 0 picks one)\n"
                 "  --verbose           also log the bytes of each record (never those of login answers)\n"
                 "\n"
                 "Stops on SIGINT or SIGTERM.\n",
                 kChainFile, kKeyFile, kClientCaFile, kChainFile, kDefaultListen);
}

} // namespace

int main(int argc, char** argv) {
    std::string folder;
    std::string listen = kDefaultListen;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            usage(stdout);
            return 0;
        }
        if (argument == "--verbose") {
            verbose = true;
        } else if ((argument == "--config" || argument == "--listen") && i + 1 < argc) {
            (argument == "--config" ? folder : listen) = argv[++i];
        } else {
            usage(stderr);
            return 2;
        }
    }
    testap::TestAccessPoint::Config config;
    config.keepReceived = false; // logged, not kept: the program may run for long
    if (folder.empty() || !testap::parseListenAddress(listen, config.address, config.port)) {
        usage(stderr);
        return 2;
    }

    Logger* logger = Logger::getInstance();
    logger->enableConsole(true);
    logger->setLevel(verbose ? LOG_LEVEL_DEBUG : LOG_LEVEL_INFO);

    // Before any thread starts, so that only the waiting main thread takes the signals.
    testap::TerminationSignals::block();
    try {
        const std::filesystem::path dir(folder);
        if (!std::filesystem::exists(dir / kChainFile)) {
            testap::TestPki pki(folder);
            const testap::TestPki::Issued server = pki.goodServer();
            LOG_INFO("testap: made a test authority (%s) and a server certificate (%s)", pki.caFile().c_str(),
                     server.chainFile.c_str());
        }
        config.certificateChainFile = (dir / kChainFile).string();
        config.keyFile = (dir / kKeyFile).string();
        if (std::filesystem::exists(dir / kClientCaFile))
            config.clientCaFile = (dir / kClientCaFile).string();

        testap::TestAccessPoint ap(config);
        ap.start();
        const int signal = testap::TerminationSignals::wait();
        LOG_INFO("testap: signal %d, stopping", signal);
        ap.stop();
    } catch (const std::exception& error) {
        LOG_ERROR("testap: %s", error.what());
        Logger::releaseInstance();
        return 1;
    }
    Logger::releaseInstance();
    return 0;
}
