#pragma once

// Waits for lines that other processes write into a log file: woken by inotify on the file's
// folder, so a wait ends as soon as the line is there.
#include <functional>
#include <string>
#include <vector>

class LogFileWatch {
public:
    explicit LogFileWatch(const std::string& path);
    ~LogFileWatch();
    LogFileWatch(const LogFileWatch&) = delete;
    LogFileWatch& operator=(const LogFileWatch&) = delete;

    // True once the file holds the text at least that often; false when nothing more came within a
    // bound against a hang.
    bool waitFor(const std::string& text, size_t occurrences = 1);
    // The first of the texts the file holds once one is there; "" when none came.
    std::string waitForAny(const std::vector<std::string>& texts);
    size_t count(const std::string& text) const;
    std::string text() const;

private:
    bool waitUntil(const std::function<bool()>& done);

    std::string path;
    int notify = -1;
};
