// Bulk throughput of SSLSocketNative over loopback, against a bare OpenSSL client writing 16 KiB
// records to the same in-process TLS server in the same run. Prints MB/s of each and their ratio.
#include "base/system/RegistryUtilities.h"
#include "platform/net/Socket.h"
#include "platform/tls/TlsServerConnection.h"
#include "platform/tls/TlsServerContext.h"
#include "qrtp/tls/SSLSocketNative.h"
#include "testap/TestPki.h"

#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// 16384 bytes is the most plaintext one TLS record may hold, so each send or write of this size
// can fill one record.
constexpr int kRecordSize = 16384;
// 64 records of 16384 bytes make 1,048,576. Clients and server share both constants: if a client
// sent less than the server counts to, it would wait for an acknowledgement that never comes.
constexpr int kRecordsPerIteration = 64; // 1 MiB, acknowledged by the server

// Reads everything a client sends and acknowledges each mebibyte with one byte, one connection
// after the other.
class SinkServer {
public:
    explicit SinkServer(const testap::TestPki::Issued& identity)
        : context(identity.chainFile, identity.keyFile) {
        uint32_t error = 0;
        // Port 0 lets the system choose a free one, read back below. Listening starts before the
        // thread does, so a client may connect as soon as the constructor returns.
        listener = platform::listenTcp("127.0.0.1", 0, error);
        platform::Ipv4Endpoint local;
        platform::localAddress(listener, local);
        port = ntohs(local.port);
        thread = std::thread([this] { serve(); });
    }
    // The thread is joined before the listener it accepts on is closed. Only the accept is given
    // the stop signal, so a client still connected holds up the join until its connection ends.
    ~SinkServer() {
        stopping.signal();
        thread.join();
        platform::closeSocket(listener);
    }
    uint16_t port = 0;

private:
    void serve() {
        for (;;) {
            uint32_t error = 0;
            const int fd = platform::acceptConnection(listener, -1, &stopping, error);
            if (fd < 0)
                return;
            {
                // The inner block destroys the TLS connection before its descriptor is closed.
                platform::TlsServerConnection connection(context, fd);
                if (connection.handshake(30000))
                    drain(connection);
            }
            platform::closeSocket(fd);
        }
    }
    void drain(platform::TlsServerConnection& connection) {
        std::vector<char> buffer(1 << 16);
        long long received = 0;
        for (;;) {
            const int got = connection.read(buffer.data(), static_cast<int>(buffer.size()));
            if (got <= 0)
                return;
            // An acknowledgement is due whenever the running total crosses a mebibyte, wherever
            // the reads fall: with 1,040,000 bytes received, a read of 20,000 gives 1,060,000, the
            // quotient goes from 0 to 1 and one byte is sent. The total starts at zero for each
            // connection.
            const long long before = received / (kRecordSize * kRecordsPerIteration);
            received += got;
            for (long long ack = before; ack < received / (kRecordSize * kRecordsPerIteration); ++ack)
                connection.write("A", 1);
        }
    }

    platform::TlsServerContext context;
    int listener = -1;
    platform::EventWaker stopping;
    std::thread thread;
};

testap::TestPki* pki = nullptr;
// Set by main while the benchmarks run; both clients take their port from it.
SinkServer* server = nullptr;

// The connection is made before the timed loop, so the handshake is not measured. It must be
// closed at the end, since the server takes no other client until this one is gone.
void BM_SSLSocketNative(benchmark::State& state) {
    SSLSocketNative socket(nullptr);
    if (socket.connect("localhost", server->port) != 0) {
        state.SkipWithError("connect failed");
        return;
    }
    const std::vector<char> record(kRecordSize, 'n');
    char ack = 0;
    for (auto _ : state) {
        // Waiting for the byte after 64 sends makes the time include the server's reading of the
        // whole mebibyte, not just its way into socket buffers.
        for (int i = 0; i < kRecordsPerIteration; ++i)
            socket.send(record.data(), kRecordSize);
        int got;
        do {
            got = socket.recv(&ack, 1); // -2: a session ticket went by
        } while (got == -2);
        if (got != 1) {
            state.SkipWithError("no acknowledgement");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kRecordSize * kRecordsPerIteration);
    socket.close();
}

void BM_BareOpenSSL(benchmark::State& state) {
    uint32_t error = 0;
    const int fd = platform::createTcpSocket(error);
    platform::Ipv4Endpoint peer{0, htons(server->port)};
    platform::parseIpv4("127.0.0.1", peer.address);
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(context);
    // The order matters: TCP connects first, then OpenSSL gets the descriptor, then the handshake
    // runs. The first failure skips the rest, and both outcomes reach the same clean-up below.
    if (platform::connectWithTimeout(fd, peer, 10000) != 0 || SSL_set_fd(ssl, fd) != 1 ||
        SSL_connect(ssl) != 1) {
        state.SkipWithError("connect failed");
    } else {
        const std::vector<char> record(kRecordSize, 'b');
        char ack = 0;
        for (auto _ : state) {
            for (int i = 0; i < kRecordsPerIteration; ++i)
                SSL_write(ssl, record.data(), kRecordSize);
            // SSL_read handles session tickets itself by default, so no retry loop is needed here.
            if (SSL_read(ssl, &ack, 1) != 1) {
                state.SkipWithError("no acknowledgement");
                break;
            }
        }
        state.SetBytesProcessed(state.iterations() * kRecordSize * kRecordsPerIteration);
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    SSL_CTX_free(context);
    // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it.
    platform::closeSocket(fd);
}

// Wall time is used because the server works on another thread, which the client's CPU time would
// leave out. These options also become part of the benchmark names that main looks up.
BENCHMARK(BM_SSLSocketNative)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareOpenSSL)->UseRealTime()->MinTime(2.0);

// Keeps each benchmark's bytes per second for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // A run that reports no such counter is left out, and main then finds no entry for it.
            const auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end())
                bytesPerSecond[run.benchmark_name()] = rate->second.value;
        }
    }
    std::map<std::string, double> bytesPerSecond;
};

} // namespace

int main(int argc, char** argv) {
    // Everything the run writes (certificates, the user's settings) stays in a private folder.
    std::string root = (std::filesystem::temp_directory_path() / "ambrel-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so root names the real folder from here on.
    if (mkdtemp(root.data()) == nullptr)
        return 2;
    setenv("AMBREL_ROOT", root.c_str(), 1);
    int result = 0;
    {
        // This block ends before the folder is removed, so the authority and the server are gone
        // by then.
        testap::TestPki authority(root + "/pki");
        pki = &authority;
        const std::string ca = authority.caFile();
        // The size counts the terminating null as well.
        writeRegistryString(platform::HKEY_CURRENT_USER, "Software\\Tarnhollow\\Ambrel", "ExtraCAFile",
                            ca.c_str(), static_cast<int>(ca.size() + 1));
        if (!SSLSocketNative::initialize()) {
            std::fprintf(stderr, "TLS set-up failed\n");
            result = 1;
        } else {
            SinkServer sink(authority.goodServer());
            server = &sink;
            benchmark::Initialize(&argc, argv);
            RatioReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            benchmark::Shutdown();
            // These names must match the registered options exactly. If either is missing, as when
            // a filter leaves one out, no ratio is printed and the exit code stays 0.
            const auto ours = reporter.bytesPerSecond.find("BM_SSLSocketNative/min_time:2.000/real_time");
            const auto bare = reporter.bytesPerSecond.find("BM_BareOpenSSL/min_time:2.000/real_time");
            if (ours != reporter.bytesPerSecond.end() && bare != reporter.bytesPerSecond.end() &&
                bare->second > 0) {
                // Megabytes are decimal here, so one iteration counts as about 1.05 MB. A ratio
                // below 1 means SSLSocketNative was the slower: 900 against 1000 MB/s gives 0.900.
                std::printf("SSLSocketNative %.1f MB/s, bare OpenSSL client %.1f MB/s, ratio %.3f\n",
                            ours->second / 1e6, bare->second / 1e6, ours->second / bare->second);
            }
            server = nullptr;
        }
        SSLSocketNative::release();
        pki = nullptr;
    }
    std::error_code ignored;
    // With the error code passed, a failed removal does not throw and leaves the result as it was.
    std::filesystem::remove_all(root, ignored);
    return result;
}
