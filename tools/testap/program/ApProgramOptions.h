#pragma once

#include <string>
#include <vector>

namespace testap {

// The command line of the testap program.
struct ApProgramOptions {
    enum class Outcome { Run, Help, Bad };

    std::string folder;
    std::string listen = "127.0.0.1:8443";
    std::string dns;
    bool verbose = false;
    bool quiet = false;
    bool parts = false;
    int syncStatus = 0; // 0 to 255
    bool syncSilent = false;
    bool login = false;
    // "USER,SEED,TABLES,CASEFLAG,HASH": a SecureMatrix login before every configuration; empty: none.
    std::string secureMatrix;
    int logoutStatus = 200; // 100 to 599
    int recordBytes = 0;    // 0: TLS records as large as allowed; else 1 to 16384

    // Reads the arguments after the program's name. Bad: an unknown option, a missing or
    // malformed value, no --config, or --verbose with --quiet.
    Outcome parse(const std::vector<std::string>& arguments);
};

} // namespace testap
