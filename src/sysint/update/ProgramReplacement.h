#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Puts a new program file in place of the installed program: a temporary file next to the target
// gets the bytes and the target's mode and owner, and is renamed over it, so that the target is
// never seen half written. The target must be the installed program (platform::Paths) and an
// existing regular file, never a link: the copy may run with the service's rights on a path that an
// unprivileged caller named.
class ProgramReplacement {
public:
    static constexpr int kRetries = 15;
    static constexpr uint32_t kRetryPauseMs = 500;

    // pause is called between attempts while the target is still being executed (its old process
    // has not ended yet). Throws Ezo 5030143 with the detail "CopyFile".
    static void replace(const std::string& source, const std::string& target,
                        const std::function<void(uint32_t ms)>& pause);
    // Throws as replace does when target is not the installed program.
    static void checkTarget(const std::string& target);
};
