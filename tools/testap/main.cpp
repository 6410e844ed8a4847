// testap: the test Access Point as a program. Serves the tunnel protocol's upgrade and records
// with the certificate of a configuration folder, relays flows to the destinations the folder
// names and logs what it receives to standard error.
#include "base/Logger.h"
#include "platform/Socket.h"
#include "platform/SocketBind.h"
#include "testap/ApAddressService.h"
#include "testap/ApDestinationTable.h"
#include "testap/ApDnsForwarder.h"
#include "testap/ApRelay.h"
#include "testap/ApSessionService.h"
#include "testap/ListenAddress.h"
#include "testap/TerminationSignals.h"
#include "testap/TestAccessPoint.h"
#include "testap/TestPki.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr const char* kChainFile = "server-chain.pem";
constexpr const char* kKeyFile = "server-key.pem";
constexpr const char* kClientCaFile = "client-ca.pem";
constexpr const char* kDestinationsFile = "destinations.txt";
constexpr const char* kDefaultListen = "127.0.0.1:8443";

void usage(std::FILE* out) {
    std::fprintf(
        out,
        "usage: testap --config DIR [--listen ADDR:PORT] [--dns ADDR:PORT] [--verbose | --quiet]\n"
        "\n"
        "A test Access Point for the tunnel client: answers the HTTP upgrade, answers a PING on\n"
        "channel 0, relays the client's TCP and UDP flows to the destinations DIR names, hands out\n"
        "virtual addresses from 10.64.0.1 up, keeps session keep-alive channels, forwards DNS\n"
        "queries (with --dns) and logs every record it receives to standard error. Not part of\n"
        "the product.\n"
        "\n"
        "  --config DIR        folder of the server's files:\n"
        "                        %s  the server certificate, then its issuers (PEM)\n"
        "                        %s    its private key (PEM)\n"
        "                        %s     optional: authorities whose client certificates are\n"
        "                                       asked for (their names are sent to the client)\n"
        "                        %s  optional: where flows are relayed (below)\n"
        "                      When DIR holds no %s, a test authority and a server\n"
        "                      certificate for \"localhost\" and 127.0.0.1 are made there; clients\n"
        "                      trust DIR/ca.pem. The authority's key is never written.\n"
        "  --listen ADDR:PORT  dotted IPv4 address and port (default %s; port 0 picks one)\n"
        "  --dns ADDR:PORT     answer the client's forwarded DNS queries through this resolver\n"
        "                      (a loopback address, e.g. a local dnsmasq)\n"
        "  --verbose           also log the bytes of each record (never those of login answers)\n"
        "  --quiet             log only warnings and errors (for long transfers)\n"
        "\n"
        "%s, one entry a line; blank lines and text from \"#\" on are skipped:\n"
        "  tcp|udp HOST PORT TARGET:TPORT   a flow the client asks for HOST (a name, any case,\n"
        "                                   or a dotted address) and PORT goes to TARGET:TPORT.\n"
        "                                   A fixed tunnel to \"dynamictunnelhost\" takes the first\n"
        "                                   entry of its port; a redirected flow matches its\n"
        "                                   address, then the name it came with.\n"
        "  allow NETWORK[/PREFIX]           targets may also lie in this test network (inside\n"
        "                                   10/8, 172.16/12, 192.168/16 or 198.18/15).\n"
        "Targets are loopback (127.0.0.0/8) or in an allowed network; nothing else is ever\n"
        "connected to. For example:\n"
        "  tcp web.example 80 127.0.0.1:8080\n"
        "  udp 10.1.2.3 53 127.0.0.1:5353\n"
        "A bad line stops the start with its line number.\n"
        "\n"
        "Stops on SIGINT or SIGTERM.\n",
        kChainFile, kKeyFile, kClientCaFile, kDestinationsFile, kChainFile, kDefaultListen,
        kDestinationsFile);
}

} // namespace

int main(int argc, char** argv) {
    std::string folder;
    std::string listen = kDefaultListen;
    bool verbose = false;
    bool quiet = false;
    std::string dns;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            usage(stdout);
            return 0;
        }
        if (argument == "--verbose" || argument == "--quiet") {
            (argument == "--verbose" ? verbose : quiet) = true;
        } else if ((argument == "--config" || argument == "--listen" || argument == "--dns") &&
                   i + 1 < argc) {
            (argument == "--config" ? folder : argument == "--listen" ? listen : dns) = argv[++i];
        } else {
            usage(stderr);
            return 2;
        }
    }
    testap::TestAccessPoint::Config config;
    config.keepReceived = false; // logged, not kept: the program may run for long
    testap::ApDnsForwarder::Config resolver;
    if (folder.empty() || (verbose && quiet) ||
        !testap::parseListenAddress(listen, config.address, config.port) ||
        (!dns.empty() && !testap::parseListenAddress(dns, resolver.dnsAddress, resolver.dnsPort))) {
        usage(stderr);
        return 2;
    }

    Logger* logger = Logger::getInstance();
    logger->enableConsole(true);
    logger->setLevel(verbose ? LOG_LEVEL_DEBUG : quiet ? LOG_LEVEL_WARNING : LOG_LEVEL_INFO);

    // Before any thread starts, so that only the waiting main thread takes the signals.
    testap::TerminationSignals::block();
    try {
        const std::filesystem::path dir(folder);
        auto destinations = std::make_shared<testap::ApDestinationTable>();
        if (std::filesystem::exists(dir / kDestinationsFile))
            destinations->addFile((dir / kDestinationsFile).string());
        for (const testap::ApDestination& entry : destinations->entries())
            LOG_INFO("testap: relaying %s %s port %u to %s:%u", entry.protocol == 2 ? "udp" : "tcp",
                     entry.host.c_str(), static_cast<unsigned>(entry.port),
                     platform::ipv4Text(entry.target.address).c_str(),
                     static_cast<unsigned>(platform::portFromNetwork(entry.target.port)));
        config.services.push_back(testap::ApRelay::factory(destinations));
        config.services.push_back(
            testap::ApSessionService::factory(std::make_shared<testap::ApSessionService::Log>()));
        // Outlives the Access Point below, whose connections hold its leases.
        testap::ApAddressService addresses;
        config.services.push_back(addresses.factory());
        if (!resolver.dnsAddress.empty())
            config.services.push_back(testap::ApDnsForwarder::factory(resolver));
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
