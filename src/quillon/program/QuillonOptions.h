#pragma once

// The program's command line: only the first argument is looked at, compared exactly. None, or
// one of the logger's own options ("-log-..."), runs the service.
enum class QuillonCommand { RunService, Start, Stop, Install, Uninstall, Upgrade, Help, Unknown };

// The one-line usage that "--help" and "-h" print, and an unknown first argument on standard error.
constexpr const char* QUILLON_USAGE =
    "usage: quillon [--service-install | --service-uninstall | --service-start | --service-stop | "
    "--service-upgrade NEW SIG] [-log-console] [-log-file PATH] [-log-level N]\n";

QuillonCommand quillon_command_of(int argc, const char* const* argv);

// Exit codes of an option run.
constexpr int QUILLON_EXIT_SUCCESS = 0;
constexpr int QUILLON_EXIT_FAILURE = 1;
constexpr int QUILLON_EXIT_UNKNOWN = 2;

// Carries out an option (not RunService), logging its outcome and reporting its event; true on
// success.
bool quillon_option(QuillonCommand command, int argc, const char* const* argv);

// The whole run of an option after the logger took its options: the machine's files checked, the
// log set up, the event reporter made, the option carried out. The process's exit code.
int quillon_option_main(QuillonCommand command, int argc, const char* const* argv);
