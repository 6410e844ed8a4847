// The endpoint-check launcher's own costs: one signature check with its byte-wise arithmetic (17
// squarings and 2 multiplications modulo the 1408-bit key), taking the kept archive into its sealed
// memory copy with its MD5 (done before every launch), and the CPU its serving thread uses on the
// real clock while the program stays connected and silent (a wait in poll, never a busy loop).
#include "BenchRun.h"

#include "launcher/checksum/SignedChecksumFile.h"
#include "launcher/download/ArchiveCopy.h"
#include "launcher/download/LocalArchive.h"
#include "launcher/protocol/ComListenerThread.h"
#include "platform/net/Socket.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Signed with the tree's test key (tests/launcher/data) over the digest 00112233...eeff.
constexpr const char* kTestKeySignature = "josOg2KBmpr8SM+IqoJLXQHToBnEEyhGd1b9ibqu8nC7sNL16ZsxgnBE/"
                                          "IpmgCObt8QGOA2d55CBYUQ1ziS4nC1Xut/Cv9TzbSVfjZDQ+SYjCvbh"
                                          "yOZmKxF3FRt8NWlMYsDIuinDxbrUyoUqCqEYIPzJ5NlKWsk9XEbjERzzHxByOR24z2"
                                          "ek1Y3HlYtuB7l5MIdbjfzimx8a2lE6zNJ+IAa9CsWGOQ"
                                          "4aSooq/gP8o58=";

void BM_VerifyChecksumSignature(benchmark::State& state) {
    const SignedChecksumFile verifier;
    for (auto _ : state) {
        const auto digest = verifier.verifySignature(kTestKeySignature);
        if (!digest)
            state.SkipWithError("the tree's test key did not verify its signature");
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(BM_VerifyChecksumSignature)->Unit(benchmark::kMillisecond);

// An archive of range(0) MiB read, hashed and sealed, as every launch does with the kept archive.
void BM_ReadKeptArchive(benchmark::State& state) {
    char folder[] = "/tmp/launcher-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    std::ofstream(std::string(folder) + "/archive.zip", std::ios::binary) << std::string(size, 'z');
    for (auto _ : state) {
        ArchiveCopy copy;
        platform::Md5Digest digest{};
        if (readLocalArchive(folder, "archive.zip", copy, digest) != LocalArchive::Read)
            state.SkipWithError("the archive was not read");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ReadKeptArchive)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

// CPU milliseconds per second of the real clock while the program is connected and says nothing.
void BM_ServingThreadIdleCpu(benchmark::State& state) {
    uint32_t error = 0;
    const int listener = platform::listenTcp("127.0.0.1", 0, error, 2);
    platform::Ipv4Endpoint endpoint{};
    platform::localAddress(listener, endpoint);
    Reference<ComListenerThread> thread(new ComListenerThread(listener));
    thread->start();
    const int client = platform::createTcpSocket(error);
    platform::connectWithTimeout(client, endpoint, 10000);
    double cpuPerSecond = 0;
    for (auto _ : state) {
        const double before = bench::processCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        cpuPerSecond = (bench::processCpuSeconds() - before) / 2 * 1000;
    }
    state.counters["cpu_ms_per_s"] = cpuPerSecond;
    thread->stop(true);
    thread->join();
    platform::closeSocket(client);
    platform::closeSocket(listener);
}
BENCHMARK(BM_ServingThreadIdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
