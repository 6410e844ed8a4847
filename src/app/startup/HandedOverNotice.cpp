/*
 * Holds back news of handed-over links until the command line's links have failed: earlier loads
 * wait in early, later ones are told at once on the calling thread.
 */
#include "app/startup/HandedOverNotice.h"

#include <utility>

void HandedOverNotice::commandLineFailed() {
    std::vector<Loaded> loaded;
    {
        std::lock_guard<std::mutex> guard(lock);
        // A repeated call tells nothing twice.
        if (failed)
            return;
        failed = true;
        loaded = std::exchange(early, {});
    }
    tellFailure();
    for (const Loaded& link : loaded)
        tellLoaded(link.host, link.port, link.conf);
}

void HandedOverNotice::handedOverLoaded(const std::string& host, uint16_t port, const std::string& conf) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!failed) {
            early.push_back({host, port, conf});
            return;
        }
    }
    tellLoaded(host, port, conf);
}
