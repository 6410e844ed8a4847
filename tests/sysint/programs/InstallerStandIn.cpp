// The service's installer as the update tests download and start it in place of the real one,
// which is outside the system: with "--install-quillon" it registers the service "AmbrelQuillon"
// (its program the rest of the command line) with the services module and starts it, then writes
// "installed" to the file named by AMBREL_TEST_INSTALLED (a pipe the test waits on).
#include "platform/services/Services.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "--install-quillon") != 0)
        return 2;
    std::string image;
    for (int i = 2; i < argc; ++i)
        image += (i > 2 ? " " : "") + std::string(argv[i]);
    platform::Services services;
    platform::ServiceConfig config;
    config.imagePath = image;
    config.startType = platform::kServiceAutoStart;
    const uint32_t created = services.create("AmbrelQuillon", config);
    const uint32_t started = created == 0 ? services.start("AmbrelQuillon", {}) : created;
    if (const char* report = std::getenv("AMBREL_TEST_INSTALLED")) {
        if (FILE* out = std::fopen(report, "w")) {
            std::fprintf(out, started == 0 ? "installed\n" : "failed %u\n", started);
            std::fclose(out);
        }
    }
    return started == 0 ? 0 : 1;
}
