#pragma once

#include <cstdint>
#include <string>

class Ezo;

// Message box styles and the answer the start-up code asks for.
constexpr uint32_t kMessageBoxOk = 0x0;
constexpr uint32_t kMessageBoxOkCancel = 0x1;
constexpr uint32_t kMessageBoxIconWarning = 0x30;
constexpr int kMessageBoxAnswerOk = 1;

// What the command line's one-shot options and the start-up steps ask of the running program:
// its dialogs and the services of the update, driver and address code. The application wires the
// real ones; tests record the calls. The operations that name no result throw Ezo on failure.
class StartupActions {
public:
    virtual ~StartupActions() = default;

    // The modal alert dialog with this text, no parent.
    virtual void showAlert(const std::string& text) = 0;
    // The usage: a modal window on a display, else the text on standard output.
    virtual void showUsage() = 0;
    // The program's name and version on standard output.
    virtual void showVersion() = 0;
    virtual int messageBox(const std::string& text, const std::string& caption, uint32_t flags) = 0;
    // After an update: take over from the old program at oldProgram.
    virtual void postUpgrade(const std::string& oldProgram) = 0;
    // After an update: copy the new program over the one at target, when the signature file holds
    // the build's update signature of it.
    virtual void postUpgradeCopy(const std::string& target, const std::string& newProgram,
                                 const std::string& signatureFile) = 0;
    virtual void installDriver(bool startAtBoot) = 0;
    // Takes the driver out of service; false when its control device cannot be opened.
    virtual bool clearDriver() = 0;
    virtual void uninstallDriver() = 0;
    // Releases every address and DNS suffix the service holds for this client; false when nothing
    // was released (the service unreachable or refusing, said through the alert routing).
    virtual bool clearIp() = 0;
    virtual void enableFullDump() = 0;
    // The application's alert routing.
    virtual void onAlert(const Ezo& error) = 0;
    // An argument that is neither an option nor a link: one line on standard error, so that a
    // mistyped one is not lost without a word.
    virtual void tellIgnored(const std::string& argument) = 0;
    // The command line asks for what the program does not do: why, one line on standard error,
    // before the program ends.
    virtual void tellRefused(const std::string& why) = 0;
};
