#pragma once

#include "launcher/api/CZARLauncherActiveXCtrl.h"
#include "launcher/control/LauncherMessageBox.h"

#include <cstdint>
#include <string>

class LauncherRun;

// The launcher's control (the system's CZARLauncherActiveXCtrl): the texts the session controller
// sets and runClient. Its constructor sets up the launcher's logging (initLogging). runClient
// works only within the run its application made (InitInstance); without one it answers false.
class ZARLauncherCtrl : public CZARLauncherActiveXCtrl {
public:
    explicit ZARLauncherCtrl(const LauncherMessageBox& box);

    void setChallenge(const std::string& text) override;
    void setPolicy(const std::string& text) override;
    void setTarget(const std::string& text) override;
    void setHost(const std::string& text) override;
    void setUserAgent(const std::string& text) override;
    void setClientName(const std::string& text) override;
    void setPort(uint16_t value) override;
    void setZarType(int type) override;
    void setResultCallback(ResultCallback callback) override;
    bool runClient() override;

    // The run of the application's InitInstance, null before it and after ExitInstance.
    void setRun(LauncherRun* value) { run = value; }
    const std::string& getClientName() const { return clientName; }

    // HKCU "Software\Tarnhollow\ProbexClient": "LogLevel" (3 when unreadable, at most 5) and
    // "LogFile" (default "%TEMP%/probexdebug.txt"). The whole process then logs into that file at
    // that level; when the file cannot be made the logging stays as it was and a box says so.
    // False in that case.
    static bool initLogging(const LauncherMessageBox& box);

private:
    const LauncherMessageBox& box;
    std::string clientName;
    std::string host;
    uint16_t port = 0;
    std::string protocol;
    std::string target;
    std::string policy;
    std::string challenge;
    std::string userAgent;
    int zarType = 0;
    ResultCallback resultCallback;
    bool started = false;
    LauncherRun* run = nullptr;
};
