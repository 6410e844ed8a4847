// The passes over the command line: the switches of the first, every row of the second with its
// one-shot actions, the rows that end it, and the failures of the one-shot commands.
#include "app/startup/FirstPass.h"
#include "app/startup/RecordingStartupActions.h"
#include "app/startup/SecondPass.h"
#include "base/log/Logger.h"
#include "fixtures/log/RecordedLogLines.h"

#include <gtest/gtest.h>

namespace {

// The values that differ from the pass's defaults, in a fixed order.
std::string summary(const StartupCommandLine& line) {
    // An empty text means that the pass left its defaults alone. Words come in the order of the
    // calls below, not of the arguments: "-noautostart -dontlisten" would also read "dontListen
    // noAutostart".
    std::string text;
    const auto add = [&text](bool set, const std::string& word) {
        if (set)
            text += (text.empty() ? "" : " ") + word;
    };
    add(line.launcher, "launcher");
    add(line.dontListen, "dontListen");
    // Switches that start out true are noted when they are off, hence the negation and the "no" in
    // the word.
    add(!line.warnOnLink, "noWarnOnLink");
    add(!line.autostart, "noAutostart");
    add(line.postUpgrade2, "postUpgrade2");
    add(line.vpnMode, "vpnMode");
    add(line.externalBorrow, "externalBorrow");
    add(line.dumpConfig, "dumpConfig");
    // The default of this one is the second argument of secondPass(); expectRows() passes true, so
    // the word means that an option turned it off.
    add(!line.updateCheck, "noUpdateCheck");
    add(line.mapDrive, "mapDrive");
    add(line.unmapDrive, "unmapDrive");
    // One name is enough to print both, so a half-filled pair would show as "names:E:".
    add(!line.eventName.empty() || !line.mappingName.empty(),
        "names:" + line.eventName + ":" + line.mappingName);
    add(!line.exceptAddresses.empty(), "except:" + line.exceptAddresses);
    for (const Link& link : line.links)
        add(true, "link:" + link.host + ":" + std::to_string(link.port) + ":" + link.conf);
    // The exit code appears only with end, so a row without "end:" says nothing about it.
    add(line.end, "end:" + std::to_string(line.exitCode));
    return text;
}

// One command line with the two things it is checked for: result is the summary() text, and calls
// are the actions in the order in which the pass asked for them, including the arguments it
// reported as ignored.
struct Row {
    std::vector<std::string> arguments; // after the program's path
    std::string result;
    std::vector<std::string> calls;
};

// Each row's arguments go to the logger first, as in the program, and the pass learns what it took.
void expectRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        std::vector<std::string> arguments{"/usr/bin/ambrel"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        SCOPED_TRACE(testing::PrintToString(row.arguments));
        std::vector<const char*> argv;
        // The pointers refer to the strings in arguments, so argv is filled only once that vector
        // is complete; adding to it later could leave them dangling.
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
        // The logger's answer is indexed like arguments, with the program's path at 0. The pass
        // needs it to tell a value the logger accepted from a stray word.
        const std::vector<bool> loggerTook =
            Logger::getInstance()->parseOptions(static_cast<int>(argv.size()), argv.data());
        // The logger is a single shared instance. Releasing it after the answer is copied out
        // keeps the log options of one row from reaching the next.
        Logger::releaseInstance();
        // Fresh actions for each row, so calls holds this row's actions alone.
        RecordingStartupActions actions;
        EXPECT_EQ(summary(secondPass(arguments, true, actions, loggerTook)), row.result);
        EXPECT_EQ(actions.calls, row.calls);
    }
}

// Compared whole with the recorded call, "refused:" included, so a change of the wording has to be
// made here too.
constexpr const char* kBorrowRefused = "refused:-exborrow is the drive-mapping copy's own option (with "
                                       "-mapdrive or -unmapdrive); no link is loaded";

TEST(SecondPass, EachOptionDoesItsPart) {
    // "-installdriver" looks at the next argument only for "nostartup": with "-help" there it
    // still installs for boot, and the pass ends before the help is reached. "-noelevate" leaves
    // no word and is not reported either, since it belongs to the first pass.
    expectRows({
        {{}, "", {}},
        {{"-launcher"}, "launcher", {}},
        {{"-restoredns"}, "end:0", {"alert:Not supported in this version"}},
        {{"-dontlisten"}, "dontListen", {}},
        {{"-help"}, "end:0", {"usage"}},
        {{"--help"}, "end:0", {"usage"}},
        {{"-h"}, "end:0", {"usage"}},
        {{"--version"}, "end:0", {"version"}},
        {{"-dontwarnonlink"}, "noWarnOnLink", {}},
        {{"-postupgrade", "/opt/old/ambrel"}, "end:0", {"postUpgrade:/opt/old/ambrel"}},
        {{"-postupgrade3", "/opt/ambrel/ambrel", "/run/new", "/run/new.sig"},
         "end:0",
         {"postUpgradeCopy:/opt/ambrel/ambrel /run/new /run/new.sig"}},
        {{"-postupgrade2"}, "postUpgrade2", {}},
        {{"-fulldump"}, "", {"fullDump"}},
        {{"-vpnmode"}, "vpnMode", {}},
        {{"-installdriver"}, "end:0", {"installDriver:boot"}},
        {{"-installdriver", "NoStartup"}, "end:0", {"installDriver:noboot"}},
        {{"-installdriver", "-help"}, "end:0", {"installDriver:boot"}},
        {{"-cleardriver"}, "end:0", {"clearDriver"}},
        {{"-uninstalldriver"}, "end:0", {"uninstallDriver"}},
        {{"-clearip"}, "end:0", {"clearIp"}},
        {{"-noautostart"}, "noAutostart", {}},
        {{"-noupdatecheck"}, "noUpdateCheck", {}},
        {{"qrtp://ap:8443/office", "https://ap2/zo/client/conf/lab"},
         "link:ap:8443:office link:ap2:443:lab",
         {}},
        {{"-exceptaddr", "10.0.0.1-10.0.0.9,192.168.1.7"}, "except:10.0.0.1-10.0.0.9,192.168.1.7", {}},
        {{"-exborrow", "-noelevate", "-mapdrive", "E", "M"}, "externalBorrow mapDrive names:E:M", {}},
        {{"-mapdrive", "E", "M"}, "mapDrive names:E:M", {}},
        {{"-unmapdrive", "E", "M"}, "unmapDrive names:E:M", {}},
        {{"-dumpconfig"}, "dumpConfig", {}},
    });
}

// A mistyped argument would otherwise leave a program without windows waiting with no clue why.
TEST(SecondPass, TellsOfEachArgumentItIgnores) {
    // An ignored argument does not end the pass: "-noautostart" still counts after the stray
    // "office". Of the refused values, 4294967296 is 2 to the power of 32, one more than 32 bits
    // can hold, and 20971521 is one more than 20 times 1024 times 1024.
    expectRows({
        {{"-nosuchoption", "plain", "qrtp:/ap/office"},
         "",
         {"ignored:-nosuchoption", "ignored:plain", "ignored:qrtp:/ap/office"}},
        {{"-dontlisten", "office", "-noautostart"}, "dontListen noAutostart", {"ignored:office"}},
        // What the first pass and the logger read, with the logger's values, is theirs.
        {{"-noelevate", "-log-console", "-log-event", "-log-level", "3", "-log-mask", "7", "-log-trace", "1",
          "-log-size", "2", "-log-file", "/tmp/ambrel.log"},
         "",
         {}},
        {{"-LOG-LEVEL", "3", "4"}, "", {"ignored:4"}},
        // A value the logger refused is no one's; an option after a "-log-" one is still an option.
        {{"stray", "-log-level", "9"}, "", {"ignored:stray", "ignored:9"}},
        {{"-log-trace", "-log-size", "stray"}, "", {"ignored:stray"}},
        {{"-log-level", "stray"}, "", {"ignored:stray"}},
        {{"-log-level", "-noupdatecheck"}, "noUpdateCheck", {}},
        {{"-log-file", "-dontlisten"}, "dontListen", {}},
        {{"-log-mask", "4294967296", "-log-size", "20971521"},
         "",
         {"ignored:4294967296", "ignored:20971521"}},
        {{"-log-level"}, "", {}},
        {{"-mapdrive", "E", "M", "extra"}, "mapDrive names:E:M", {"ignored:extra"}},
        {{"-installdriver", "nostartup"}, "end:0", {"installDriver:noboot"}},
    });
}

TEST(SecondPass, MatchesOptionsInAnyCase) {
    expectRows({
        {{"-HELP"}, "end:0", {"usage"}},
        {{"-DontListen", "-NoAutoStart"}, "dontListen noAutostart", {}},
        {{"QRTP://AP/Office"}, "link:AP:443:Office", {}},
        {{"-MapDrive", "E", "M"}, "mapDrive names:E:M", {}},
    });
}

TEST(SecondPass, EndingRowsStopThePass) {
    // What was read before the ending argument stays in the result, and nothing after it is looked
    // at: of three links with a bad one in the middle, the first is kept and the third is missing.
    // A bad link ends with 1, the one-shot commands here with 0.
    expectRows({
        {{"-dontlisten", "-help", "-noautostart", "qrtp://ap/a"}, "dontListen end:0", {"usage"}},
        {{"qrtp://ap/a", "-clearip", "qrtp://ap/b"}, "link:ap:443:a end:0", {"clearIp"}},
        {{"-fulldump", "-restoredns", "-fulldump"},
         "end:0",
         {"fullDump", "alert:Not supported in this version"}},
        {{"-uninstalldriver", "-cleardriver"}, "end:0", {"uninstallDriver"}},
        {{"qrtp://ap/a", "qrtp://ap", "qrtp://ap/c"},
         "link:ap:443:a end:1",
         {"alert:Invalid format of link \"qrtp://ap\". Expected qrtp://<host>[:<port>]/<configuration> or "
          "https://<host>[:<port>]/zo/client/conf/<configuration>."}},
        {{"qrtp://127.0.0.1:99999/demo", "qrtp://ap/c"},
         "end:1",
         {"alert:Invalid format of link \"qrtp://127.0.0.1:99999/demo\". Expected "
          "qrtp://<host>[:<port>]/<configuration> or "
          "https://<host>[:<port>]/zo/client/conf/<configuration>."}},
    });
}

// Beside the running copy, with no tray icon and no session controller, a link would never load and
// the program never end: only the drive-mapping copy runs so.
TEST(SecondPass, ExternalBorrowWithoutADriveRequestLoadsNothingAndEnds) {
    // The refusal comes after the whole line is read: the link stays in the result, and it does
    // not matter whether "-exborrow" stands before or after it. An argument that ends the pass
    // earlier, such as "--version", wins with its own exit code and without the refusal.
    expectRows({
        {{"-exborrow"}, "externalBorrow end:1", {kBorrowRefused}},
        {{"-exborrow", "qrtp://ap/a"}, "externalBorrow link:ap:443:a end:1", {kBorrowRefused}},
        {{"qrtp://ap/a", "-EXBORROW", "-noelevate"}, "externalBorrow link:ap:443:a end:1", {kBorrowRefused}},
        {{"-exborrow", "-unmapdrive", "E", "M"}, "externalBorrow unmapDrive names:E:M", {}},
        {{"-exborrow", "--version"}, "externalBorrow end:0", {"version"}},
    });
}

TEST(SecondPass, LauncherModeKeepsTheNormalMenu) {
    // Both orders give the same result, so the launcher switch must cancel the VPN mode whether it
    // comes first or last.
    expectRows({
        {{"-vpnmode", "-launcher"}, "launcher", {}},
        {{"-launcher", "-vpnmode"}, "launcher", {}},
    });
}

TEST(SecondPass, MappingWinsOverUnmapping) {
    // Both flags stay set; what is decided is whose names survive. "E2:M2" wins in the first row
    // because it came with "-mapdrive", and "E1:M1" in the second for the same reason, so the
    // order on the command line does not count. A lone "E" still sets the flag but leaves the
    // names empty.
    expectRows({
        {{"-unmapdrive", "E1", "M1", "-mapdrive", "E2", "M2"}, "mapDrive unmapDrive names:E2:M2", {}},
        {{"-mapdrive", "E1", "M1", "-unmapdrive", "E2", "M2"}, "mapDrive unmapDrive names:E1:M1", {}},
        // Without its second name the one given is no value.
        {{"-mapdrive", "E"}, "mapDrive", {"ignored:E"}},
    });
}

TEST(SecondPass, RefusesBadAddressExceptions) {
    expectRows({
        {{"-exceptaddr"}, "end:0", {"usage"}},
        {{"-exceptaddr", "10.0.0.1-10.0.0.2-10.0.0.3"}, "end:0", {"usage"}},
        {{"-exceptaddr", "10.0.0.1,10.0.x.2"}, "end:0", {"usage"}},
        {{"-exceptaddr", "10.0.0.1-nohost"}, "end:0", {"usage"}},
        {{"-exceptaddr", ""}, "end:0", {"usage"}},
        {{"-exceptaddr", "10.0.0.1,"}, "end:0", {"usage"}},
        {{"-exceptaddr", "10.0.0.1-"}, "end:0", {"usage"}},
        // The value is consumed: an option there is not looked at.
        {{"-exceptaddr", "10.0.0.1", "-dontlisten"}, "dontListen except:10.0.0.1", {}},
    });
}

// Without the paths it needs an update has nothing to work on; the usage says how to call it.
TEST(SecondPass, UpdatesWithoutAPathShowTheUsage) {
    // The usage is the only call recorded, so no update action was started with part of its paths.
    expectRows({
        {{"-postupgrade"}, "end:0", {"usage"}},
        {{"-postupgrade3"}, "end:0", {"usage"}},
        // The new program and its signature file too: nothing is taken without a signature.
        {{"-postupgrade3", "/opt/ambrel/ambrel"}, "end:0", {"usage"}},
        {{"-postupgrade3", "/opt/ambrel/ambrel", "/run/new"}, "end:0", {"usage"}},
    });
}

TEST(SecondPass, KeepsTheUpdateCheckDefault) {
    // No option is given, so the value passed in must come out unchanged, false as well as true.
    RecordingStartupActions actions;
    EXPECT_FALSE(secondPass({"ambrel"}, false, actions).updateCheck);
    EXPECT_TRUE(secondPass({"ambrel"}, true, actions).updateCheck);
}

// One-shot commands that fail: the alert routing, a log line or an exit code, as each one does.
class FailingOneShot : public testing::Test {
protected:
    // Makes the named action fail with code and runs the pass over arguments, which come without
    // the program's path. Tests where the action does not fail with a code pass an empty name and
    // 0, and set deviceOpens or ipCleared beforehand.
    StartupCommandLine runFailing(const std::string& call, uint32_t code,
                                  std::vector<std::string> arguments) {
        actions.failingCall = call;
        actions.failure = Ezo(code);
        // The pass skips the first argument as the program's path, so without this the option
        // itself would be skipped.
        arguments.insert(arguments.begin(), "ambrel");
        return secondPass(arguments, true, actions);
    }

    // A member and not a local of runFailing(), so that a test can prepare it before the run and
    // read its calls afterwards.
    RecordingStartupActions actions;
    RecordedLogLines log;
};

TEST_F(FailingOneShot, UpdateGoesToTheAlertRouting) {
    // The failed update still ends the pass, so the program does not go on to start normally.
    EXPECT_TRUE(runFailing("postUpgrade", 5030100, {"-postupgrade", "/old", "-dontlisten"}).end);
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"postUpgrade:/old", "onAlert:5030100"}));
}

TEST_F(FailingOneShot, CopyAfterUpdateEndsWithMinusOne) {
    const StartupCommandLine line =
        runFailing("postUpgradeCopy", 5030101, {"-postupgrade3", "/opt/ambrel", "/run/new", "/run/new.sig"});
    EXPECT_TRUE(line.end);
    EXPECT_EQ(line.exitCode, -1);
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "Copy File Failed! "));
    // The single call is the copy itself: this failure goes to the log and the exit code, not to
    // onAlert.
    EXPECT_EQ(actions.calls.size(), 1u);
}

TEST_F(FailingOneShot, DriverAlreadyInstalledEndsSilently) {
    // This one code is told apart from other driver failures: no alert follows the call and no
    // error line is written. The next test gives the same option another code and expects the
    // line.
    EXPECT_TRUE(runFailing("installDriver", 5030040, {"-installdriver", "nostartup"}).end);
    EXPECT_EQ(actions.calls.size(), 1u);
    EXPECT_FALSE(log.has(LOG_LEVEL_ERROR, "")) << log.all();
}

TEST_F(FailingOneShot, OtherDriverFailuresAreLogged) {
    EXPECT_TRUE(runFailing("installDriver", 5030049, {"-installdriver"}).end);
    EXPECT_EQ(actions.calls.size(), 1u);
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "")) << log.all();
}

TEST_F(FailingOneShot, ClearingWithoutTheDeviceSaysSo) {
    actions.deviceOpens = false;
    EXPECT_TRUE(runFailing("", 0, {"-cleardriver"}).end);
    // The action itself reports no error code here, so the pass shows a text of its own instead of
    // going through onAlert.
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"clearDriver", "alert:Could not clear driver."}));
}

TEST_F(FailingOneShot, DriverAndAddressFailuresGoToTheAlertRouting) {
    const struct {
        const char* call;
        int exitCode;
    } rows[] = {{"clearDriver", 0}, {"uninstallDriver", 0}, {"clearIp", 1}};
    for (const auto& row : rows) {
        // The three rows share one recorder, so the calls of the row before are dropped first.
        actions.calls.clear();
        // The option is built from the name of the action, "clearIp" giving "-clearIp"; that works
        // because options match in any case.
        const std::string option = std::string("-") + row.call;
        const StartupCommandLine line = runFailing(row.call, 5030061, {option});
        EXPECT_TRUE(line.end);
        // Only the address command turns its failure into exit code 1; the two driver commands end
        // with 0.
        EXPECT_EQ(line.exitCode, row.exitCode) << row.call;
        EXPECT_EQ(actions.calls, (std::vector<std::string>{row.call, "onAlert:5030061"}));
    }
}

// A script learns from the code whether the addresses were released.
TEST_F(FailingOneShot, ClearingAddressesThatReleasedNothingEndsWithOne) {
    actions.ipCleared = false;
    const StartupCommandLine line = runFailing("", 0, {"-clearip"});
    EXPECT_TRUE(line.end);
    EXPECT_EQ(line.exitCode, 1);
    // No onAlert follows: releasing nothing is a result and not an error, and only the exit code
    // tells it.
    EXPECT_EQ(actions.calls, std::vector<std::string>{"clearIp"});
}

TEST(FirstPass, NotesTheSwitchesThatComeBeforeTheLog) {
    struct Case {
        std::vector<std::string> arguments;
        bool launcher, noElevate, externalBorrow;
    };
    // Unlike the second pass, this one does not stop at "-help": the "-NoElevate" behind it is
    // still seen. Arguments it does not know, such as "-mapdrive" and its names, are passed over.
    const Case cases[] = {
        {{"ambrel"}, false, false, false},
        {{"-launcher"}, false, false, false}, // the program's own path is not an option
        {{"ambrel", "-LAUNCHER"}, true, false, false},
        {{"ambrel", "-exborrow", "-noelevate", "-mapdrive", "E", "M"}, false, true, true},
        {{"ambrel", "-help", "-NoElevate"}, false, true, false},
    };
    for (const Case& c : cases) {
        const FirstPassSwitches switches = firstPass(c.arguments);
        EXPECT_EQ(switches.launcher, c.launcher) << testing::PrintToString(c.arguments);
        EXPECT_EQ(switches.noElevate, c.noElevate) << testing::PrintToString(c.arguments);
        EXPECT_EQ(switches.externalBorrow, c.externalBorrow) << testing::PrintToString(c.arguments);
    }
}

} // namespace
