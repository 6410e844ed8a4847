/*
 * Turns one configured command from UTF-8 into an expanded text and starts it. After optional
 * confirmation and an optional blank page, the command goes to the privileged service, to a start
 * as the desktop user, or to the shell. A failed desktop-user start falls back to the shell, while
 * an administrator command never does. Standard exceptions on the way are logged and end the
 * command without reaching the caller.
 */
#include "app/api/DesktopApplication.h"
#include "app/api/DesktopDialogs.h"
#include "app/api/dialogs/CommandPrompt.h"
#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/system/CPriviledgeSeries.h"
#include "base/text/StringUtilities.h"
#include "session/SessionErrors.h"
#include "session/commands/CommandChildren.h"
#include "session/commands/CommandText.h"
#include "session/config/ConfigCache.h"
#include "session/hub/ProxyClient.h"
#include "session/stores/TrustedCommands.h"

#include <cstring>
#include <exception>
#include <string>

namespace {

constexpr uint32_t kExecuteQuillonTimeoutMs = 30000;
// ShowWindow values: nothing here has a window, but the shell is told what was meant.
constexpr int kShowHidden = 0;
constexpr int kShowNormal = 1;
// The flag that readMapDrives sets for mapped drives doubles as the request to start as the
// desktop user; it takes effect only while the application runs elevated.
constexpr uint32_t kRunAsDesktopUser = ConfigCache::kMapsDrives;

// The privileged service runs it and waits up to 30 s for it to end; its answer cannot tell a
// command that did not start from one that failed or still runs, so it is only logged.
void startAsAdministrator(ProxyClientServices& services, const std::string& commandLine) {
    // An empty factory and a factory that returns null end the same way: the user is alerted and
    // nothing is started.
    std::unique_ptr<QuillonInstance> quillon = services.makeQuillon ? services.makeQuillon() : nullptr;
    if (!quillon) {
        LOG_ERROR("Execute command failed: no privileged service to run it. cmd=%s", commandLine.c_str());
        services.app->onAlert(Ezo(session::kCommandNotExecuted, "command", commandLine));
        return;
    }
    if (!quillon->execute(kExecuteQuillonTimeoutMs, commandLine))
        LOG_WARNING("The privileged service did not report the command as run and ended well. cmd=%s",
                    commandLine.c_str());
}

// False tells executeCommand to try the shell instead, so a failure is logged here but raises no
// alert.
bool startAsDesktopUser(const std::string& commandLine) {
    const std::u16string line = utf8ToWstring(commandLine.c_str());
    CPriviledgeSeries privileges;
    platform::StartupInfo startup;
    platform::ProcessInformation started;
    std::u16string errors;
    if (privileges.RunAsDesktopUser(nullptr, line.c_str(), nullptr, &startup, &started, &errors)) {
        // The process id is handed to CommandChildren, whose collectEnded runs at the start of
        // each later command.
        CommandChildren::keep(started.processId);
        return true;
    }
    LOG_ERROR("Execute command failed use function RunAsDesktopUser. cmd=%s, error info=%s",
              commandLine.c_str(), wideToUtf8String(errors.c_str()).c_str());
    return false;
}

void startThroughShell(ProxyClientServices& services, const std::string& program,
                       const std::string& parameters) {
    const int result =
        services.shellExecute(nullptr, "open", program.c_str(), parameters.c_str(), nullptr, kShowNormal);
    // Follows the ShellExecute convention, where values up to 32 are error codes and anything
    // above means success.
    if (result > 32)
        return;
    LOG_ERROR("Could not execute command (%d). cmd=%s, param=%s", result, program.c_str(),
              parameters.c_str());
    services.app->onAlert(Ezo(session::kCommandNotExecuted, "command", program));
}

// Asks the user unless the command is trusted; true when it may run.
bool confirmed(DesktopApplication& app, const std::string& command) {
    // A trusted command returns before a dialog is created; otherwise any answer but OK counts as
    // a refusal.
    if (isTrustedCommand(command))
        return true;
    const std::unique_ptr<CommandPrompt> dialog = app.dialogs().createCommandAlert(command, 0);
    return dialog->DoModal() == dialog_result::kOk;
}

} // namespace

void ProxyClient::executeCommand(const char* command, bool runAsAdmin, uint32_t flags) {
    if (command == nullptr)
        return;
    try {
        CommandChildren::collectEnded();
        if (runAsAdmin) {
            LOG_INFO("RunAsAdmin command [UTF8 format]:%s", command);
            // For an administrator the request is dropped, so the command takes the same path as
            // an ordinary one and may still be started as the desktop user.
            if (services.app->adminLogonUser()) {
                LOG_INFO("Ignored the RunAsAdmin command, since the logon user with admin privilege");
                runAsAdmin = false;
            }
        }
        std::u16string text;
        utf8ToWide(command, static_cast<int>(std::strlen(command)), text);
        text = CommandText::withoutPrefix(text);
        // Expansion comes before the ANSI form is made, so the confirmation shows the command with
        // its values filled in rather than the references.
        CommandText::expandReferences(text, CommandText::environmentValue);
        const std::string ansi = CommandText::toAnsi(text);
        // Asked before anything is opened, so a refusal leaves not even the blank page behind.
        if ((flags & ConfigCache::kConfirmEachCommand) != 0 && !confirmed(*services.app, ansi))
            return;
        // The shell is called only when the flag is set; if the page fails to open, the command
        // still runs.
        if ((flags & ConfigCache::kOpenBlankFirst) != 0 &&
            services.shellExecute(nullptr, "open", "about:blank", nullptr, nullptr, kShowHidden) <= 32)
            LOG_WARNING("Could not open about:blank");

        // The length is that of the expanded text: 1023 units are still split, 1024 are passed
        // whole in the program's place with empty parameters. This path does not look at the
        // desktop-user flag.
        if (text.size() > CommandText::kLongestSplit) {
            if (runAsAdmin)
                startAsAdministrator(services, ansi);
            else
                startThroughShell(services, ansi, "");
            return;
        }
        const CommandText::Split split = CommandText::split(text);
        if (runAsAdmin) {
            startAsAdministrator(services, CommandText::commandLine(split));
            return;
        }
        // The start itself stands last in the condition, so it is attempted only when both checks
        // hold, and a false result leads on to the shell.
        if (services.app->runningElevated() && (flags & kRunAsDesktopUser) != 0 &&
            startAsDesktopUser(CommandText::commandLine(split)))
            return;
        startThroughShell(services, split.program, split.parameters);
    } catch (const std::exception& error) {
        LOG_ERROR("Execute command failed: %s", error.what());
    }
}
