#pragma once

// The end of a process that had to leave a thread running: such a thread may still use the
// objects that destructors (of main's objects and the static ones) would free, so the process
// then ends without running them.
class ProcessEnd {
public:
    // A thread was left running past its bound; any thread.
    static void noteThreadLeftRunning();
    static bool threadsLeftRunning();
    // Gives code back when every thread was joined. Otherwise logs it, flushes the log and the
    // standard streams under the logger's lock (so no line stays half-written) and ends the
    // process at once with code.
    static int finish(int code);
};
