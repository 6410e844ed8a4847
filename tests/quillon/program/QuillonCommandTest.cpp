// test-label: unit
// Which first argument runs what, and the systemd unit that runs the service on a real machine.
#include "fixtures/SourceTree.h"
#include "platform/process/Process.h"
#include "quillon/program/QuillonOptions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// Checks two things without starting the service: which command the program picks from its
// arguments, and what the systemd unit in the source tree says. The argument tests put a program
// name in front, as a real argv has it, and pass the list to quillon_command_of or
// quillon_option_main. The unit test reads the [Service] section into a map and compares single
// keys, with the start line split by platform::splitCommandLine.
QuillonCommand commandOf(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "quillon");
    return quillon_command_of(static_cast<int>(arguments.size()), arguments.data());
}

TEST(QuillonCommand, OnlyTheFirstArgumentCountsAndOptionsAreExact) {
    // The log options are accepted in another case, as "-LOG-LEVEL" shows, while the service
    // options must match letter for letter: a capital or a trailing blank makes them Unknown.
    // "--service-upgrade" without a file is still Upgrade, so the missing file is not reported at
    // this stage.
    const std::pair<std::vector<const char*>, QuillonCommand> cases[] = {
        {{}, QuillonCommand::RunService},
        {{"-log-file", "/tmp/x", "-log-level", "5"}, QuillonCommand::RunService},
        {{"-LOG-LEVEL", "3"}, QuillonCommand::RunService},
        {{"--service-start"}, QuillonCommand::Start},
        {{"--service-stop", "--service-start"}, QuillonCommand::Stop},
        {{"--service-install", "-log-level", "4"}, QuillonCommand::Install},
        {{"--service-uninstall"}, QuillonCommand::Uninstall},
        {{"--service-upgrade", "/tmp/new"}, QuillonCommand::Upgrade},
        {{"--service-upgrade"}, QuillonCommand::Upgrade},
        {{"--help"}, QuillonCommand::Help},
        {{"-h", "--service-start"}, QuillonCommand::Help},
        {{"-help"}, QuillonCommand::Unknown},
        {{"--Service-Start"}, QuillonCommand::Unknown},
        {{"--service-start "}, QuillonCommand::Unknown},
        {{"-log"}, QuillonCommand::Unknown},
        {{"/tmp/new", "--service-upgrade"}, QuillonCommand::Unknown},
        {{""}, QuillonCommand::Unknown},
    };
    for (const auto& [arguments, expected] : cases) {
        SCOPED_TRACE(arguments.empty() ? "(none)" : arguments.front());
        EXPECT_EQ(commandOf(arguments), expected);
    }
}

TEST(QuillonCommand, UnknownAndServiceRunsAreNoOptions) {
    const char* const argv[] = {"quillon", "--nothing", nullptr};
    EXPECT_EQ(quillon_option_main(QuillonCommand::Unknown, 2, argv), QUILLON_EXIT_UNKNOWN);
    EXPECT_EQ(quillon_option_main(QuillonCommand::RunService, 2, argv), QUILLON_EXIT_UNKNOWN);
    // quillon_option tells beforehand what quillon_option_main would refuse.
    EXPECT_FALSE(quillon_option(QuillonCommand::Unknown, 2, argv));
}

// "key=value" lines of the unit's [Service] section.
std::map<std::string, std::string> serviceSection() {
    std::ifstream unit(sourcetree::folder() + "/data/quillon.service");
    std::map<std::string, std::string> values;
    bool inService = false;
    for (std::string line; std::getline(unit, line);) {
        // Any section header sets the flag anew, so keys of the sections before and after
        // [Service] stay out.
        if (!line.empty() && line.front() == '[')
            inService = line == "[Service]";
        // Split at the first equals sign, so "Environment=A=B" gives the key "Environment" and the
        // value "A=B". A key that is repeated keeps its last value.
        const size_t equals = line.find('=');
        if (inService && equals != std::string::npos && line.front() != '#')
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

TEST(QuillonCommand, TheUnitRunsOneQuotedProgramRestartsItOnFailureAndLetsAnUpgradeOutliveIt) {
    const std::map<std::string, std::string> unit = serviceSection();
    ASSERT_EQ(unit.count("ExecStart"), 1u);
    const std::string start = unit.at("ExecStart");
    ASSERT_GE(start.size(), 2u);
    EXPECT_EQ(start.front(), '"');
    EXPECT_EQ(start.back(), '"');
    // Nothing systemd would expand or unescape in a way the path does not mean.
    EXPECT_EQ(start.find_first_of("%$\\"), std::string::npos);
    // Split as a command line, the quoted text must give exactly one word: the program and no
    // arguments.
    EXPECT_EQ(platform::splitCommandLine(start), std::vector<std::string>{"/usr/local/sbin/quillon"});
    // With on-failure systemd leaves the service down after a clean exit and restarts it after a
    // crash or an error code.
    EXPECT_EQ(unit.at("Restart"), "on-failure");
    // With process systemd ends only the main process on a stop, so an upgrade started from the
    // service can go on after it.
    EXPECT_EQ(unit.at("KillMode"), "process");
    // With notify systemd counts the unit as started only when the program reports that it is
    // ready.
    EXPECT_EQ(unit.at("Type"), "notify");
}

} // namespace
