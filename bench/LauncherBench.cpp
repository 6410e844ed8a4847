// The endpoint-check launcher's own costs: one signature check with its byte-wise arithmetic (17
// squarings and 2 multiplications modulo the 1408-bit key), and the CPU its serving thread uses on
// the real clock while the program stays connected and silent (a wait in poll, never a busy loop).
#include "BenchRun.h"

#include "launcher/checksum/SignedChecksumFile.h"
#include "launcher/protocol/ComListenerThread.h"
#include "platform/net/Socket.h"

#include <benchmark/benchmark.h>

#include <chrono>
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
