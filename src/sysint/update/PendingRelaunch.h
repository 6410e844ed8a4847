#pragma once

#include <string>

// The program started again after its update: by the replaced program itself, as the user who asked
// and in his environment, once it has let go of its single-instance hold (the new one would
// otherwise take itself for a second instance and end). One per process.
class PendingRelaunch {
public:
    // program is started with "-postupgrade2" by start().
    static void ask(const std::string& program);
    // Starts what was asked, once; false when nothing was asked or the start failed (logged).
    static bool start();
    static bool asked();
};
