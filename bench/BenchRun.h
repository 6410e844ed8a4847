#pragma once

// What every end-to-end benchmark run sets up: a private folder (AMBREL_ROOT, so the client's
// settings, certificates and logs stay in it; kept when the run failed), a test authority with a
// server certificate for localhost that the client trusts, the TLS library, the sink, and enough
// descriptors for a thousand connections.
#include "BenchSink.h"

#include "base/system/RegistryUtilities.h"
#include "platform/process/Process.h"
#include "qrtp/tls/SSLSocketNative.h"
#include "testap/TestPki.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace bench {

// Each connection costs the tunnel's process two descriptors (the local program's end and the
// tunnel's), the sink and the Access Point one or two more.
inline void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

inline std::string ownExecutable() {
    return platform::executablePath(platform::currentProcessId());
}

// A field of /proc/self/status in kB ("VmHWM", "VmRSS"); -1 when absent.
inline long statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return -1;
}

// User and system CPU seconds of this process so far.
inline double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& value) { return value.tv_sec + value.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The TLS library for the client's tunnels in a child process of a run (the run's folder and trust
// come with AMBREL_ROOT).
class TlsLibrary {
public:
    TlsLibrary() {
        if (!SSLSocketNative::initialize())
            throw std::runtime_error("TLS set-up failed");
    }
    ~TlsLibrary() { SSLSocketNative::release(); }
    TlsLibrary(const TlsLibrary&) = delete;
    TlsLibrary& operator=(const TlsLibrary&) = delete;
};

class BenchRun {
public:
    explicit BenchRun(const std::string& name) {
        raiseDescriptorLimit();
        folder = (std::filesystem::temp_directory_path() / ("ambrel-" + name + "-XXXXXX")).string();
        if (mkdtemp(folder.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        setenv("AMBREL_ROOT", folder.c_str(), 1); // children inherit it
        testap::TestPki pki(apFolder());
        server = pki.goodServer();
        ca = pki.caFile();
        writeRegistryString(platform::HKEY_CURRENT_USER, "Software\\Tarnhollow\\Ambrel", "ExtraCAFile",
                            ca.c_str(), static_cast<int>(ca.size() + 1));
        tls = std::make_unique<TlsLibrary>();
        sink = std::make_unique<BenchSink>();
    }
    ~BenchRun() {
        sink.reset();
        tls.reset();
        if (failed) {
            std::fprintf(stderr, "logs kept in %s\n", folder.c_str());
            return;
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    BenchRun(const BenchRun&) = delete;
    BenchRun& operator=(const BenchRun&) = delete;

    const std::string& root() const { return folder; }
    // The Access Point's folder: its certificate, key and destination table.
    std::string apFolder() const { return folder + "/ap"; }
    const std::string& caFile() const { return ca; }
    const testap::TestPki::Issued& serverFiles() const { return server; }
    uint16_t sinkPort() const { return sink->port(); }
    void markFailed() { failed = true; }

private:
    std::string folder;
    std::string ca;
    testap::TestPki::Issued server;
    std::unique_ptr<TlsLibrary> tls;
    std::unique_ptr<BenchSink> sink;
    bool failed = false;
};

} // namespace bench
