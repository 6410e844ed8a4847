#pragma once

#include <string>

// What the update code asks of the system: the service's state and location and the start of
// programs (UpdateHelper by default). Tests put a fake in its place, so no real program is ever
// started by them.
class UpdateSystem {
public:
    // The showCmd values the update code passes.
    static constexpr int kHide = 0;
    static constexpr int kShowNormal = 1;

    virtual ~UpdateSystem() = default;

    virtual bool isServiceInstalled(const char* name) = 0;
    virtual bool isServiceRunning(const char* name) = 0;
    // 1 with the service's binary path cut to size bytes, else 0.
    virtual int getServiceLocation(const char* name, char* out, int size) = 0;
    // ShellExecute's result: above 32 started.
    virtual int shellExecute(const char* verb, const char* file, const char* parameters, int showCmd) = 0;
    // A start with this verb goes through an elevation helper, which opens the file after the
    // start returned (pkexec for "runas" unless we are the administrator already).
    virtual bool startsThroughHelper(const char* verb) = 0;
    // The running program's executable; "" when unknown.
    virtual std::string runningExecutable() = 0;
    // The connect time-out of the update server's requests; 0 leaves only the low-speed abort.
    virtual int connectTimeoutSeconds() { return 10; }

    // The program of the service's recorded command line: its first argument, quoted or not (the
    // record quotes it, so that a folder name with a blank names one program). "" when the record
    // cannot be read.
    std::string serviceProgram(const char* name);

    // Logs a start's outcome: started (level 3) when result is above 32; else failed and the rights
    // not granted, failed and the missing elevation helper, or failed, ", " and the result (level 1).
    // True when started.
    static bool reportStart(int result, const char* started, const char* failed);

    // The one in use: the real system unless a test installed another.
    static UpdateSystem& current();
    // Null puts the real system back. The caller keeps ownership.
    static void install(UpdateSystem* system);
};
