#pragma once

#include <string>

// The one-instance-per-user rule, in place of a named mutex: an exclusive flock on a file in the
// user's private runtime folder (mode 0700, owned by the user). The lock goes with the process,
// also when it dies, so a crashed instance never blocks the next one.
class SingleInstance {
public:
    static constexpr const char* kFileName = "ambrel.instance";

    SingleInstance() = default;
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock in folder; false when another process holds it or the file is not a regular
    // file of our own (then another instance is assumed: nothing is started twice).
    bool acquire(const std::string& folder);
    bool held() const { return descriptor >= 0; }
    void release();

private:
    int descriptor = -1;
};
