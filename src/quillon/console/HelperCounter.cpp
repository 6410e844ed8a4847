#include "quillon/console/HelperCounter.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace {

// Counted on the loop thread; the lock lets tests and the console read them from elsewhere. It is
// never held across anything that blocks.
std::mutex lock;
std::map<std::string, int> counters;

} // namespace

void helper_counter_add(const char* name) {
    std::lock_guard<std::mutex> guard(lock);
    ++counters[name];
}

void helper_counter_dump(std::string& out) {
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& [name, count] : counters) {
        char line[64];
        std::snprintf(line, sizeof line, "%s: %d\r\n", name.c_str(), count);
        out += line;
    }
}

int helper_counter_get(const char* name) {
    std::lock_guard<std::mutex> guard(lock);
    const auto found = counters.find(name);
    return found == counters.end() ? 0 : found->second;
}

int helper_counter_init() {
    std::lock_guard<std::mutex> guard(lock);
    counters.clear();
    return 0;
}

void helper_counter_fini() {
    std::lock_guard<std::mutex> guard(lock);
    counters.clear();
}
