// The session controller as the real redirection tests run it, in a process of its own so that it
// runs as the user and controller group the test gives it (setpriv): the client of the end-to-end
// tests (fakes for the desktop and the privileged service) with the real driver controller, which
// opens the running driver daemon. It trusts the authority named, loads the link's configuration
// and says so on its output, then follows its input line by line: "unload" unloads it; the end of
// the input ends the program, unloading what is still loaded.
//   redirecting_session_child CA-FILE HOST PORT CONFIGURATION
#include "base/ezo/Ezo.h"
#include "fixtures/ap/EndToEndClient.h"
#include "qrtp/tls/SSLSocketNative.h"
#include "sysint/driver/SystemDriverController.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

namespace {

void say(const std::string& line) {
    std::cout << line << std::endl;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: redirecting_session_child CA-FILE HOST PORT CONFIGURATION\n";
        return 2;
    }
    if (!endtoend::EndToEndClient::trust(argv[1]) || !SSLSocketNative::initialize()) {
        say("cannot start: trust or TLS");
        return 1;
    }
    int result = 0;
    {
        endtoend::EndToEndClient session([](DriverLostTarget) -> std::unique_ptr<DriverController> {
            SystemDriverController::Setup setup;
            setup.alert = [](const Ezo& error) { say("alert " + std::to_string(error.getCode())); };
            return std::make_unique<SystemDriverController>(std::move(setup));
        });
        uint32_t handle = 0;
        try {
            std::string url;
            std::string target;
            handle = session.client->loadConfiguration(argv[2], static_cast<uint16_t>(std::atoi(argv[3])),
                                                       argv[4], &url, &target, nullptr, nullptr, true);
            say("loaded " + std::to_string(handle));
        } catch (const Ezo& error) {
            say("load failed: " + error.toString());
            result = 1;
        }
        for (std::string line; result == 0 && std::getline(std::cin, line);) {
            if (line == "unload")
                say(session.client->unloadConfiguration(handle) ? "unloaded" : "not unloaded");
        }
    }
    SSLSocketNative::release();
    say("ended");
    return result;
}
