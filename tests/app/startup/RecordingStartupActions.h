/*
 * Replaces the start-up actions with ones that only take notes, so a test can check which were
 * asked for and in what order. The overrides build a line and hand it to record(), which appends
 * it to calls and then throws if that call is meant to fail; onAlert() alone appends directly.
 * Results come from public fields that the test sets before it runs the code.
 */
#pragma once

#include "app/startup/StartupActions.h"
#include "base/ezo/Ezo.h"

#include <optional>
#include <string>
#include <vector>

// Start-up actions for tests: each call is recorded as one line ("name" or "name:argument"), and
// the call named by failingCall throws failure.
class RecordingStartupActions : public StartupActions {
public:
    void showAlert(const std::string& text) override { record("alert:" + text); }
    void showUsage() override { record("usage"); }
    void showVersion() override { record("version"); }
    int messageBox(const std::string& text, const std::string& caption, uint32_t flags) override {
        record("box:" + caption + ":" + std::to_string(flags) + ":" + text);
        return answer;
    }
    void postUpgrade(const std::string& oldProgram) override { record("postUpgrade:" + oldProgram); }
    void postUpgradeCopy(const std::string& target, const std::string& program,
                         const std::string& signature) override {
        record("postUpgradeCopy:" + target + " " + program + " " + signature);
    }
    void installDriver(bool startAtBoot) override {
        record(startAtBoot ? "installDriver:boot" : "installDriver:noboot");
    }
    bool clearDriver() override {
        record("clearDriver");
        return deviceOpens;
    }
    void uninstallDriver() override { record("uninstallDriver"); }
    bool clearIp() override {
        record("clearIp");
        return ipCleared;
    }
    void enableFullDump() override { record("fullDump"); }
    // Bypasses record(), so reporting an error never throws, whatever failingCall says.
    void onAlert(const Ezo& error) override { calls.push_back("onAlert:" + std::to_string(error.getCode())); }
    void tellIgnored(const std::string& argument) override { record("ignored:" + argument); }
    void tellRefused(const std::string& why) override { record("refused:" + why); }

    std::vector<std::string> calls;
    int answer = kMessageBoxAnswerOk;
    bool deviceOpens = true;
    bool ipCleared = true;
    // This is the recorded word, not the method's name: "box" for messageBox, "fullDump" for
    // enableFullDump. It has no effect while failure is empty.
    std::string failingCall; // the line's part before ":"
    std::optional<Ezo> failure;

private:
    void record(const std::string& line) {
        // Appended before the throw, so a failing call is in the list too.
        calls.push_back(line);
        // "box:Ambrel:0:text" is compared as "box"; a line without ":", such as "usage", is
        // compared whole.
        if (failure && line.substr(0, line.find(':')) == failingCall)
            throw *failure;
    }
};
