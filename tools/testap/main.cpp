// testap: the test Access Point as a program. Serves the tunnel protocol's upgrade and records
// with the certificate of a configuration folder, the folder's configurations, catalogue and
// settings answer, and logout requests; relays flows to the destinations the folder names and
// logs what it receives to standard error.
#include "base/log/Logger.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketBind.h"
#include "testap/TestAccessPoint.h"
#include "testap/TestPki.h"
#include "testap/config/ApConfigService.h"
#include "testap/config/ApDocumentFolder.h"
#include "testap/login/ApSecureMatrixLogin.h"
#include "testap/program/ApProgramOptions.h"
#include "testap/program/ListenAddress.h"
#include "testap/program/TerminationSignals.h"
#include "testap/record/ApRecord.h"
#include "testap/relay/ApDestinationTable.h"
#include "testap/relay/ApRelay.h"
#include "testap/services/ApAddressService.h"
#include "testap/services/ApDnsForwarder.h"
#include "testap/services/ApSessionService.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// File names inside the folder given with --config. The help text prints these same constants, so
// a renamed file changes in both places at once.
constexpr const char* kChainFile = "server-chain.pem";
constexpr const char* kKeyFile = "server-key.pem";
// This file and the destinations file may be absent; main looks for each before using it.
constexpr const char* kClientCaFile = "client-ca.pem";
constexpr const char* kDestinationsFile = "destinations.txt";

// The caller picks the stream: standard output when help was asked for, standard error when the
// command line was wrong.
void usage(std::FILE* out) {
    // The seven %s are filled strictly in order: the four files of the folder list, the chain file
    // again, the default listen address, and the destinations file as heading of its format. A new
    // %s in the text needs its argument at the same place below. The listen address is read from a
    // fresh options object, so the help follows the real default.
    std::fprintf(
        out,
        "usage: testap --config DIR [--listen ADDR:PORT] [--dns ADDR:PORT] [--verbose | --quiet]\n"
        "              [--parts] [--login] [--sync-status N] [--sync-silent] [--logout-status N]\n"
        "              [--record-bytes N]\n"
        "\n"
        "A test Access Point for the tunnel client: answers the HTTP upgrade, answers a PING on\n"
        "channel 0, serves configurations, the message catalogue and settings uploads from DIR,\n"
        "relays the client's TCP and UDP flows to the destinations DIR names, hands out virtual\n"
        "addresses from 10.64.0.1 up, keeps session keep-alive channels, forwards DNS queries\n"
        "(with --dns), answers GET /zo/logout, and logs every record it receives to standard\n"
        "error. Not part of the product.\n"
        "\n"
        "  --config DIR        folder of the server's files:\n"
        "                        %s  the server certificate, then its issuers (PEM)\n"
        "                        %s    its private key (PEM)\n"
        "                        %s     optional: authorities whose client certificates are\n"
        "                                       asked for (their names are sent to the client)\n"
        "                        %s  optional: where flows are relayed (below)\n"
        "                        configs/NAME.xml   the configuration NAME (any other name, \"../x\"\n"
        "                                           or \"a/b\" included, gets \"No such configuration\")\n"
        "                        client.ezo         the message catalogue (\"/zo/client.ezo\")\n"
        "                        settings.xml       optional: the answer to settings uploads\n"
        "                                           (without it testap keeps none: an upload is\n"
        "                                           sent back as the settings to take over)\n"
        "                      When DIR holds no %s, a test authority and a server\n"
        "                      certificate for \"localhost\" and 127.0.0.1 are made there; clients\n"
        "                      trust DIR/ca.pem. The authority's key is never written.\n"
        "  --listen ADDR:PORT  dotted IPv4 address and port (default %s; port 0 picks one)\n"
        "  --dns ADDR:PORT     answer the client's forwarded DNS queries through this resolver\n"
        "                      (a loopback address, e.g. a local dnsmasq)\n"
        "  --verbose           also log the bytes of each record (never those of login answers)\n"
        "  --quiet             log only warnings and errors (for long transfers)\n"
        "  --parts             send every document in parts, also one that fits a record\n"
        "  --login             ask for a login (form \"local.password\") before a connection's first\n"
        "                      document or settings answer; any answer but a cancel passes, and\n"
        "                      later requests on that connection are answered at once\n"
        "  --securematrix USER,SEED,TABLES,CASEFLAG,HASH\n"
        "                      ask for a SecureMatrix login before every configuration: the form\n"
        "                      \"local.THSMX\", then the challenge for USER with SEED, TABLES (3 or 4)\n"
        "                      and CASEFLAG (0 or 1); only an answer whose \"hashedpwd\" is HASH passes\n"
        "  --sync-status N     the status acknowledging a settings upload (default 0; 1 asks for a\n"
        "                      login first)\n"
        "  --sync-silent       leave settings uploads unacknowledged\n"
        "  --logout-status N   the status answering GET /zo/logout (default 200); cookie names are\n"
        "                      logged, never their values\n"
        "  --record-bytes N    send at most N bytes (1 to 16384) in each TLS record, e.g. 1 to\n"
        "                      play a peer whose every write is a record of its own\n"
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
        kChainFile, kKeyFile, kClientCaFile, kDestinationsFile, kChainFile,
        testap::ApProgramOptions().listen.c_str(), kDestinationsFile);
}

} // namespace

// Reads the options, gathers the whole configuration, then runs the Access Point until a signal
// arrives. Returns 0 after help or a normal stop, 2 with the usage text for a bad command line,
// and 1 when an exception ends the start or the run.
int main(int argc, char** argv) {
    testap::ApProgramOptions options;
    // Skips the program name. With argc 0 both ends of the range are argv, which gives an empty
    // list instead of a start behind the end.
    const testap::ApProgramOptions::Outcome outcome =
        options.parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (outcome == testap::ApProgramOptions::Outcome::Help) {
        usage(stdout);
        return 0;
    }
    testap::TestAccessPoint::Config config;
    config.keepReceived = false; // logged, not kept: the program may run for long
    testap::ApDnsForwarder::Config resolver;
    // The tests run left to right, so addresses are read only from options that parsed. The calls
    // also fill config and resolver as they check. The resolver is read only if --dns was given,
    // and its address later decides whether the forwarder is added.
    if (outcome == testap::ApProgramOptions::Outcome::Bad ||
        !testap::parseListenAddress(options.listen, config.address, config.port) ||
        (!options.dns.empty() &&
         !testap::parseListenAddress(options.dns, resolver.dnsAddress, resolver.dnsPort))) {
        usage(stderr);
        return 2;
    }
    Logger* logger = Logger::getInstance();
    logger->enableConsole(true);
    // Verbose is looked at first, so it would win over quiet if both were set.
    logger->setLevel(options.verbose ? LOG_LEVEL_DEBUG : options.quiet ? LOG_LEVEL_WARNING : LOG_LEVEL_INFO);

    // Before any thread starts, so that only the waiting main thread takes the signals.
    testap::TerminationSignals::block();
    // Everything that may throw during set-up and running is inside, so a failure is logged and
    // becomes exit status 1.
    try {
        const std::filesystem::path dir(options.folder);
        auto destinations = std::make_shared<testap::ApDestinationTable>();
        // Without the file the table stays empty; the relay service is added all the same.
        if (std::filesystem::exists(dir / kDestinationsFile))
            destinations->addFile((dir / kDestinationsFile).string());
        // Logs the table once at the start. The target's port is kept in network byte order and is
        // converted before printing, while the entry's own port is printed as it stands.
        for (const testap::ApDestination& entry : destinations->entries())
            LOG_INFO("testap: relaying %s %s port %u to %s:%u", entry.protocol == 2 ? "udp" : "tcp",
                     entry.host.c_str(), static_cast<unsigned>(entry.port),
                     platform::ipv4Text(entry.target.address).c_str(),
                     static_cast<unsigned>(platform::portFromNetwork(entry.target.port)));
        // Holds how documents are answered. It is shared with the configuration service below, and
        // all settings are made before that service gets it.
        auto documents = std::make_shared<testap::ApConfigScript>();
        documents->setAlwaysParts(options.parts);
        // The status travels as one byte, so the cast keeps only the low eight bits of the option.
        documents->setSyncStatus(static_cast<uint8_t>(options.syncStatus));
        documents->setSyncSilent(options.syncSilent);
        if (!options.secureMatrix.empty()) {
            const std::optional<std::vector<testap::ApLoginStep>> steps =
                testap::secureMatrixLogin(options.secureMatrix);
            // The text of --securematrix is judged only here, not together with the other options
            // above; a malformed one ends like any bad command line.
            if (!steps) {
                usage(stderr);
                return 2;
            }
            // Tied to configuration requests alone, so a request for the message catalogue does
            // not start these steps.
            documents->loginBeforeEvery(testap::record::kConfigRequest, *steps);
        }
        // Independent of the SecureMatrix steps: nothing here keeps both from being set.
        if (options.login)
            documents->loginOncePerConnection({testap::ApConfigService::defaultLogin()});
        // Services are handed over as factories. All of them must be in the list before the Access
        // Point is constructed from config.
        config.services.push_back(
            testap::ApConfigService::factory(std::make_shared<testap::ApDocumentFolder>(dir), documents));
        config.services.push_back(testap::ApRelay::factory(destinations));
        // No pointer to this log is kept here, so the program itself never reads it back.
        config.services.push_back(
            testap::ApSessionService::factory(std::make_shared<testap::ApSessionService::Log>()));
        // Outlives the Access Point below, whose connections hold its leases.
        testap::ApAddressService addresses;
        config.services.push_back(addresses.factory());
        // Without a resolver address no forwarder is added at all.
        if (!resolver.dnsAddress.empty())
            config.services.push_back(testap::ApDnsForwarder::factory(resolver));
        // Only the chain file is looked for. A folder that has a chain but lacks its key gets no
        // new pair, and existing certificates are not replaced.
        if (!std::filesystem::exists(dir / kChainFile)) {
            testap::TestPki pki(options.folder);
            // The paths set below come from the constants, not from this result, so the files made
            // here have to carry those same names.
            const testap::TestPki::Issued server = pki.goodServer();
            LOG_INFO("testap: made a test authority (%s) and a server certificate (%s)", pki.caFile().c_str(),
                     server.chainFile.c_str());
        }
        config.recordBytes = options.recordBytes;
        config.certificateChainFile = (dir / kChainFile).string();
        config.keyFile = (dir / kKeyFile).string();
        // Without the file clientCaFile keeps its default, and the help promises that certificates
        // are asked for only when it is there.
        if (std::filesystem::exists(dir / kClientCaFile))
            config.clientCaFile = (dir / kClientCaFile).string();

        // Declared last in the block and so destroyed first, before the address service and the
        // shared tables it was given.
        testap::TestAccessPoint ap(config);
        // Set before start(), so that the first logout request already gets the chosen status.
        ap.script().setLogoutStatus(options.logoutStatus);
        ap.start();
        // The main thread sleeps here for the whole run; the signals blocked earlier are picked up
        // by this call instead of killing the process.
        const int signal = testap::TerminationSignals::wait();
        LOG_INFO("testap: signal %d, stopping", signal);
        ap.stop();
    } catch (const std::exception& error) {
        // By now unwinding has destroyed the Access Point and the services' owners. The message
        // must come before the logger is released.
        LOG_ERROR("testap: %s", error.what());
        Logger::releaseInstance();
        return 1;
    }
    // Released after the block has ended, since the destructors in it may still log.
    Logger::releaseInstance();
    return 0;
}
