// test-label: unit
// Starting one command: confirmation, the privileged service, the desktop user, the shell, the
// text limits, and what a command that cannot start leaves.
#include "session/support/ExecuteCommandTestSupport.h"

#include "app/api/WindowMessage.h"
#include "base/log/Logger.h"
#include "platform/files/Paths.h"
#include "platform/process/Identity.h"
#include "platform/process/Process.h"
#include "session/SessionErrors.h"
#include "session/config/ConfigCache.h"
#include "session/config/RdpSSOInfo.h"
#include "session/stores/TrustedCommands.h"

#include <cstdlib>
#include <filesystem>

namespace {

using commandtest::CommandHarness;
using commandtest::ShellCall;

// Drives executeCommand on a client whose surroundings are faked, then reads back where the
// command went: the recorded shell calls, the calls to the privileged service, the alerts and the
// log. SetUp builds a client before each test, and a test that changes the availability of the
// service has to build another one. Flags on the fake application can still be changed after that.
// A second fixture further down lets the client start real processes and judges them by the file
// they leave.
class ExecuteCommand : public CommandHarness {
protected:
    void SetUp() override { makeClient(); }
    // The override is set through a platform-wide function and would outlive the fixture. Clearing
    // it here also covers a test that an ASSERT ended early, so that the next test does not run
    // under a false identity.
    void TearDown() override { platform::clearIdentityOverride(); }

    void expectShell(const std::string& file, const std::string& parameters) {
        const std::vector<ShellCall> calls = shell();
        // A failed ASSERT leaves just this helper, not the calling test; it keeps calls[0] from
        // being read on an empty list. Since the count must be exactly one, the helper does not
        // suit a test that starts several commands.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].verb, "open");
        EXPECT_EQ(calls[0].file, file);
        EXPECT_EQ(calls[0].parameters, parameters);
        EXPECT_EQ(calls[0].showCmd, 1);
    }
};

TEST_F(ExecuteCommand, PlainCommandGoesToTheShellAsProgramAndParameters) {
    client->executeCommand("notepad.exe a b", false, 0);
    expectShell("notepad.exe", "a b");
    EXPECT_TRUE(quillonCalls().empty());
    EXPECT_TRUE(app.alerts().empty());
}

TEST_F(ExecuteCommand, TunnelKindPrefixIsSkipped) {
    // The prefix is recognised in either letter case, but it needs its colon: "dynamicrun.exe"
    // keeps its full name.
    struct Case {
        const char* command;
        const char* program;
    } cases[] = {
        {"dynamic:run.exe -x", "run.exe"},
        {"DYNAMIC:run.exe -x", "run.exe"},
        {"Static:run.exe -x", "run.exe"},
        {"dynamicrun.exe -x", "dynamicrun.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        makeClient();
        // Counted after the client is rebuilt, so the check below holds whether or not rebuilding
        // empties the list of calls.
        const size_t before = shell().size();
        client->executeCommand(c.command, false, 0);
        ASSERT_EQ(shell().size(), before + 1);
        EXPECT_EQ(shell().back().file, c.program);
        EXPECT_EQ(shell().back().parameters, "-x");
    }
}

TEST_F(ExecuteCommand, EnvironmentReferencesAreExpandedBeforeStarting) {
    setenv("AMBREL_CMD_DIR", "/opt/tools", 1);
    unsetenv("AMBREL_CMD_NONE");
    // Three situations in one text: a set variable gives its value, an unset one gives nothing (so
    // "%AMBREL_CMD_NONE%now" becomes "now"), and a single percent sign without a partner stays.
    client->executeCommand("%AMBREL_CMD_DIR%/run %AMBREL_CMD_NONE%now 100%", false, 0);
    expectShell("/opt/tools/run", "now 100%");
}

TEST_F(ExecuteCommand, AdministratorCommandGoesThroughTheServiceWithTheProgramQuoted) {
    client->executeCommand("\"/opt/my tools/setup\" -q -r", true, 0);
    const std::vector<RecordingQuillon::Call> calls = quillonCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, RecordingQuillon::Call::Execute);
    // The service receives one string, so the quotes must survive; without them the path would
    // break at the blank in "my tools".
    EXPECT_EQ(calls[0].text, "\"/opt/my tools/setup\" -q -r");
    EXPECT_TRUE(shell().empty());
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "RunAsAdmin command [UTF8 format]:\"/opt/my tools/setup\" -q -r"));
}

TEST_F(ExecuteCommand, AdministratorCommandWithoutParametersEndsInABlank) {
    client->executeCommand("setup", true, 0);
    ASSERT_EQ(quillonCalls().size(), 1u);
    // Program, a blank and the parameters make up the line for the service, and the blank stays
    // when there are no parameters. Comparing with "setup" alone would fail.
    EXPECT_EQ(quillonCalls()[0].text, "setup ");
}

TEST_F(ExecuteCommand, AdministratorCommandWithoutAServiceIsLoggedAndShown) {
    quillonAvailable = false;
    // SetUp has already built a client while the service was available, so the changed setting
    // needs a new one.
    makeClient();
    client->executeCommand("setup -q", true, 0);
    EXPECT_TRUE(shell().empty());
    EXPECT_EQ(app.alerts(), (std::vector<uint32_t>{session::kCommandNotExecuted}));
    EXPECT_TRUE(
        log.has(LOG_LEVEL_ERROR, "Execute command failed: no privileged service to run it. cmd=setup -q"));
}

TEST_F(ExecuteCommand, AdministratorUserRunsAdministratorCommandsHimself) {
    // Set after the client was built: the privilege is looked up when the command runs, not when
    // the client is made.
    app.admin = true;
    client->executeCommand("setup -q", true, 0);
    EXPECT_TRUE(quillonCalls().empty());
    expectShell("setup", "-q");
    EXPECT_TRUE(
        log.has(LOG_LEVEL_INFO, "Ignored the RunAsAdmin command, since the logon user with admin privilege"));
}

TEST_F(ExecuteCommand, ConfirmationAsksAndARefusalStartsNothing) {
    std::vector<std::string> asked;
    // The refusal has to come first. The list of shell calls is not emptied between the rounds, so
    // it holds 0 entries after the refusal and 1 after the consent; in reverse order the refusal
    // would still find the earlier call.
    for (const int answer : {dialog_result::kCancel, dialog_result::kOk}) {
        SCOPED_TRACE(answer);
        // The callback refers to this round's answer, a loop variable, and is therefore set anew
        // in each round.
        app.desktopDialogs.onCommandAlert = [&](const std::string& command) {
            asked.push_back(command);
            return answer;
        };
        client->executeCommand("static:tool.exe -v", false, ConfigCache::kConfirmEachCommand);
        EXPECT_EQ(shell().size(), answer == dialog_result::kOk ? 1u : 0u);
    }
    // The user is shown the text without its "static:" prefix, the same text that is later split
    // for the shell.
    EXPECT_EQ(asked, (std::vector<std::string>{"tool.exe -v", "tool.exe -v"}));
    // A refusal is a decision of the user and not a failed start, so no alert follows it.
    EXPECT_TRUE(app.alerts().empty());
}

TEST_F(ExecuteCommand, TrustedCommandStartsWithoutAsking) {
    // The trusted entry is the whole text with its parameters, equal to the command started below.
    addTrustedCommand("tool.exe -v");
    client->executeCommand("tool.exe -v", false, ConfigCache::kConfirmEachCommand);
    EXPECT_EQ(app.desktopDialogs.shownCount("command"), 0u);
    expectShell("tool.exe", "-v");
}

TEST_F(ExecuteCommand, WithoutTheConfirmFlagNothingIsAsked) {
    // Passes a flag other than the confirming one, which shows that the question hangs on that
    // particular flag and not on the flags being non-zero.
    client->executeCommand("tool.exe -v", false, ConfigCache::kMapsDrives);
    EXPECT_EQ(app.desktopDialogs.shownCount("command"), 0u);
    expectShell("tool.exe", "-v");
}

TEST_F(ExecuteCommand, JavaFlagOpensAboutBlankHiddenFirst) {
    client->executeCommand("http://java.example/en/download/index.jsp", false, ConfigCache::kOpenBlankFirst);
    const std::vector<ShellCall> calls = shell();
    // Two calls are expected and their order matters, so expectShell, which insists on a single
    // call, cannot be used. The blank page is opened with show value 0, where ordinary commands
    // use 1.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].file, "about:blank");
    EXPECT_EQ(calls[0].parameters, "(null)");
    EXPECT_EQ(calls[0].showCmd, 0);
    EXPECT_EQ(calls[1].file, "http://java.example/en/download/index.jsp");
}

// 1023 characters are split (not expanded); 1024 are started whole, never split or expanded.
TEST_F(ExecuteCommand, TextLengthLimits) {
    setenv("AMBREL_CMD_X", "expanded", 1);
    for (const size_t length : {size_t{1023}, size_t{1024}}) {
        SCOPED_TRACE(length);
        const std::string head = "run.exe %AMBREL_CMD_X% ";
        // The head has 23 characters, so 1000 or 1001 letters fill the text up to exactly 1023 or
        // 1024.
        const std::string text = head + std::string(length - head.size(), 'a');
        for (const bool admin : {false, true}) {
            makeClient();
            client->executeCommand(text.c_str(), admin, 0);
            const std::string started = admin ? quillonCalls().back().text : shell().back().file;
            // For the service the text comes out the same at both lengths: splitting at 1023 and
            // joining again with a blank restores it. Only the shell call, which keeps program and
            // parameters apart, reveals whether the text was split.
            EXPECT_EQ(started, length == 1023 && !admin ? "run.exe" : text);
            if (!admin) {
                // Position 8 is just behind "run.exe ". The expected rest still contains the
                // variable reference as typed.
                EXPECT_EQ(shell().back().parameters, length == 1023 ? text.substr(8) : "");
            }
        }
    }
}

TEST_F(ExecuteCommand, ElevatedWithTheDrivesFlagFallsBackToTheShellWhenNoDesktopUserExists) {
    // Presents an administrator's process for which no desktop user can be found, so the attempt
    // to start the command as that user has to fail.
    platform::IdentityOverride identity;
    identity.administrator = true;
    identity.desktopUser = std::optional<uint32_t>();
    platform::setIdentityOverride(identity);
    app.elevated = true;
    client->executeCommand("tool.exe -v", false, ConfigCache::kMapsDrives);
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR,
                        "Execute command failed use function RunAsDesktopUser. cmd=tool.exe -v, "
                        "error info=No desktop shell is present"));
    // The failed attempt is logged as an error, yet the command is not lost: the ordinary shell
    // call still follows, once.
    expectShell("tool.exe", "-v");
}

TEST_F(ExecuteCommand, ShellFailureIsLoggedAndShown) {
    shellResult = 2;
    client->executeCommand("tool.exe -v", false, 0);
    EXPECT_EQ(app.alerts(), (std::vector<uint32_t>{session::kCommandNotExecuted}));
    // The shell's result appears in parentheses, and the message names program and parameters
    // separately, so the failure is reported after the split.
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "Could not execute command (2). cmd=tool.exe, param=-v"));
}

TEST_F(ExecuteCommand, RewrittenRemoteDesktopCommandOpensTheWrittenFile) {
    ConfigCache config;
    RdpSSOInfo rdp;
    rdp.host = "10.0.0.5";
    // Has to precede the rewrite, which leaves a command alone as long as this configuration has
    // written no file.
    ASSERT_TRUE(config.writeRdpFile(rdp));
    std::string command = "mstsc /v:server";
    config.rewriteMstscCommand(command);
    client->executeCommand(command.c_str(), false, 0);
    const std::string path = platform::Paths::privateTempFolder() + "/thssl.rdp";
    ASSERT_EQ(shell().size(), 1u);
    EXPECT_EQ(shell()[0].file, "mstsc");
    // The rewritten command carries the path in quotes; splitting the parameters takes them off
    // and proves that the path is one single argument.
    EXPECT_EQ(platform::splitCommandLine(shell()[0].parameters), std::vector<std::string>{path});
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

// Here the client is made with true and commands become real processes, so the tests look at
// effects outside the client, such as a written file.
class ExecuteCommandReally : public CommandHarness {
protected:
    void SetUp() override { makeClient(true); }
};

TEST_F(ExecuteCommandReally, ProgramStarts) {
    const std::string marker = root.path() + "/started";
    const std::string script = root.path() + "/write-line";
    {
        // The script writes all its arguments into the file named by the first one, so the
        // marker's own path is part of the expected line. The enclosing block closes the stream,
        // and with that flushes the script, before it is made executable and started.
        std::ofstream out(script);
        out << "#!/bin/sh\necho \"$@\" > \"$1\"\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    client->executeCommand(("\"" + script + "\" " + marker + " second").c_str(), false, 0);
    // The program runs in its own process and may finish after executeCommand has returned, hence
    // the wait.
    EXPECT_EQ(waitForLine(marker), marker + " second\n");
    EXPECT_TRUE(app.alerts().empty());
}

TEST_F(ExecuteCommandReally, MissingProgramIsLoggedAndShownNotStarted) {
    const std::string missing = root.path() + "/no-such-program";
    client->executeCommand((missing + " -x").c_str(), false, 0);
    EXPECT_EQ(app.alerts(), (std::vector<uint32_t>{session::kCommandNotExecuted}));
    // The same 2 as in ShellFailureIsLoggedAndShown, where the test presets it; here it comes from
    // a real attempt to start the program.
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "Could not execute command (2). cmd=" + missing + ", param=-x"));
}

} // namespace
