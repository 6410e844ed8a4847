#pragma once

// The three paths the end-to-end benchmarks compare, each measured in turn by the caller's
// function, which is given the path's name and a function that opens the path and returns the
// port the local program connects to: direct TCP to the sink, a stunnel TLS relay pair, and our
// fixed TCP tunnel via a testap process. Each path is closed before the next opens; oursOnly leaves
// out the first two (to profile ours).
#include "BenchRun.h"
#include "OurTunnelPath.h"
#include "StunnelPair.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bench {

template <class Result>
std::vector<Result>
measureEveryPath(BenchRun& run,
                 const std::function<Result(const std::string&, const std::function<uint16_t()>&)>& measure,
                 bool oursOnly = false) {
    std::vector<Result> paths;
    if (!oursOnly) {
        paths.push_back(measure("direct TCP", [&] { return run.sinkPort(); }));
        std::unique_ptr<StunnelPair> relay;
        paths.push_back(measure("stunnel client+server (TLS)", [&] {
            relay = std::make_unique<StunnelPair>(run.root(), run.caFile(), run.serverFiles().chainFile,
                                                  run.serverFiles().keyFile, run.sinkPort());
            return relay->port();
        }));
    }
    {
        std::unique_ptr<TestApProcess> ap;
        std::unique_ptr<OurTunnel> tunnel;
        paths.push_back(measure("our fixed TCP tunnel via testap", [&] {
            ap = std::make_unique<TestApProcess>(run.apFolder(), run.sinkPort(), ownExecutable());
            tunnel = std::make_unique<OurTunnel>(ap->port(), run.sinkPort());
            return tunnel->port();
        }));
        tunnel.reset(); // before the Access Point
    }
    return paths;
}

} // namespace bench
