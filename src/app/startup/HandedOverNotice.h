#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// What the terminal hears of a run whose command-line links all failed while another copy handed
// it a link to stay for: the failure, as at an end, and then each handed-over link that loaded,
// in that order whichever comes first. The session worker and the loader thread call it.
class HandedOverNotice {
public:
    using TellLoaded = std::function<void(const std::string& host, uint16_t port, const std::string& conf)>;

    HandedOverNotice(std::function<void()> tellFailure, TellLoaded tellLoaded)
        : tellFailure(std::move(tellFailure)), tellLoaded(std::move(tellLoaded)) {}

    // The command line's links are done, none loaded, and the program stays.
    void commandLineFailed();
    // A link another copy handed over loaded; said only once the command line's links failed.
    void handedOverLoaded(const std::string& host, uint16_t port, const std::string& conf);

private:
    struct Loaded {
        std::string host;
        uint16_t port;
        std::string conf;
    };

    const std::function<void()> tellFailure;
    const TellLoaded tellLoaded;
    // Guards failed and early; nothing is told under it (the terminal may block).
    std::mutex lock;
    bool failed = false;
    std::vector<Loaded> early; // loaded before the command line's links were done
};
