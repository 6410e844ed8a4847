/*
 * Waits for text in a log by reading the whole file again after each change in its folder. The
 * inotify watch exists from construction on, so a change between a check and the following wait
 * stays queued and wakes it.
 */
#include "quillon/support/LogFileWatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

LogFileWatch::LogFileWatch(const std::string& path) : path(path) {
    notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The folder is watched and not the file, which may not exist yet. The path needs a slash for
    // this.
    const std::string folder = path.substr(0, path.rfind('/'));
    inotify_add_watch(notify, folder.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
}

LogFileWatch::~LogFileWatch() {
    if (notify >= 0)
        close(notify);
}

std::string LogFileWatch::text() const {
    std::ostringstream content;
    content << std::ifstream(path).rdbuf();
    return content.str();
}

size_t LogFileWatch::count(const std::string& wanted) const {
    const std::string content = text();
    size_t found = 0;
    // Goes on one character further, so overlapping matches count: "aa" is twice in "aaa".
    for (size_t at = content.find(wanted); at != std::string::npos; at = content.find(wanted, at + 1))
        ++found;
    return found;
}

bool LogFileWatch::waitUntil(const std::function<bool()>& done) {
    for (;;) {
        if (done())
            return true;
        pollfd entry{notify, POLLIN, 0};
        // A bound only against a hang: each change of the folder wakes the wait at once.
        if (poll(&entry, 1, 60000) <= 0)
            return done();
        char events[4096];
        // Empties the queue until the non-blocking read fails; leftover events would wake the next
        // poll for nothing.
        while (read(notify, events, sizeof events) > 0) {
        }
    }
}

bool LogFileWatch::waitFor(const std::string& wanted, size_t occurrences) {
    return waitUntil([&] { return count(wanted) >= occurrences; });
}

std::string LogFileWatch::waitForAny(const std::vector<std::string>& texts) {
    std::string seen;
    waitUntil([&] {
        // The order of the list decides, not the order in the file.
        for (const std::string& wanted : texts) {
            if (count(wanted) > 0) {
                seen = wanted;
                return true;
            }
        }
        return false;
    });
    return seen;
}
