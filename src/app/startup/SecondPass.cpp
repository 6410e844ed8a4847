#include "app/startup/SecondPass.h"

#include "app/startup/ParseLink.h"
#include "app/startup/StartupActions.h"
#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/text/StringUtilities.h"
#include "session/build/ExceptionRanges.h"

#include <algorithm>
#include <optional>

namespace {

constexpr uint32_t kDriverServiceExists = 5030040;
constexpr int kCopyFailedExitCode = -1;
constexpr int kNothingDoneExitCode = 1;

class Pass {
public:
    Pass(const std::vector<std::string>& arguments, StartupActions& actions, StartupCommandLine& out,
         const std::vector<bool>& loggerTook)
        : arguments(arguments), actions(actions), out(out), loggerTook(loggerTook) {}

    void run();

private:
    using Handler = void (Pass::*)();
    struct Row {
        const char* option; // null: the link row
        Handler handler;
    };
    static const Row rows[];

    const std::string& argument() const { return arguments[at]; }
    // The argument after the current one, consumed; none at the end.
    std::optional<std::string> takeValue();
    std::optional<std::string> peekValue() const;
    void end(int exitCode = 0) {
        out.end = true;
        out.exitCode = exitCode;
    }
    // Runs a one-shot command, hands its Ezo to the alert routing and ends.
    template <typename Work> void oneShot(Work work);

    void launcher() {
        out.launcher = true;
        out.vpnMode = false;
    }
    void restoreDns() {
        actions.showAlert("Not supported in this version");
        end();
    }
    void dontListen() { out.dontListen = true; }
    void help() {
        actions.showUsage();
        end();
    }
    void version() {
        actions.showVersion();
        end();
    }
    void dontWarnOnLink() { out.warnOnLink = false; }
    void postUpgrade();
    void postUpgradeCopy();
    void postUpgrade2() { out.postUpgrade2 = true; }
    void fullDump() { actions.enableFullDump(); }
    void vpnMode() {
        if (!out.launcher)
            out.vpnMode = true;
    }
    void installDriver();
    void clearDriver();
    void uninstallDriver() {
        oneShot([this] { actions.uninstallDriver(); });
    }
    // A script learns from the code whether anything was released.
    void clearIp() {
        bool cleared = false;
        oneShot([this, &cleared] { cleared = actions.clearIp(); });
        if (!cleared)
            out.exitCode = kNothingDoneExitCode;
    }
    void noAutostart() { out.autostart = false; }
    void noUpdateCheck() { out.updateCheck = false; }
    void link();
    void exceptAddresses();
    void externalBorrow() { out.externalBorrow = true; }
    void mapDrive() { driveRequest(true); }
    void unmapDrive() { driveRequest(false); }
    void driveRequest(bool map);
    void dumpConfig() { out.dumpConfig = true; }
    // No row took the argument: said, unless another reader takes it or it is an option's value.
    void unmatched();

    const std::vector<std::string>& arguments;
    StartupActions& actions;
    StartupCommandLine& out;
    const std::vector<bool>& loggerTook;
    size_t at = 1;
    // The last argument that is the value of an earlier option.
    size_t lastValue = 0;
};

const Pass::Row Pass::rows[] = {
    {"-launcher", &Pass::launcher},
    {"-restoredns", &Pass::restoreDns},
    {"-dontlisten", &Pass::dontListen},
    {"-help", &Pass::help},
    {"--help", &Pass::help},
    {"-h", &Pass::help},
    {"--version", &Pass::version},
    {"-dontwarnonlink", &Pass::dontWarnOnLink},
    {"-postupgrade", &Pass::postUpgrade},
    {"-postupgrade3", &Pass::postUpgradeCopy},
    {"-postupgrade2", &Pass::postUpgrade2},
    {"-fulldump", &Pass::fullDump},
    {"-vpnmode", &Pass::vpnMode},
    {"-installdriver", &Pass::installDriver},
    {"-cleardriver", &Pass::clearDriver},
    {"-uninstalldriver", &Pass::uninstallDriver},
    {"-clearip", &Pass::clearIp},
    {"-noautostart", &Pass::noAutostart},
    {"-noupdatecheck", &Pass::noUpdateCheck},
    {nullptr, &Pass::link},
    {"-exceptaddr", &Pass::exceptAddresses},
    {"-exborrow", &Pass::externalBorrow},
    {"-mapdrive", &Pass::mapDrive},
    {"-unmapdrive", &Pass::unmapDrive},
    {"-dumpconfig", &Pass::dumpConfig},
};

void Pass::run() {
    for (; at < arguments.size() && !out.end; ++at) {
        bool matched = false;
        for (const Row& row : rows) {
            matched = row.option != nullptr ? compareNoCase(argument(), row.option) == 0
                                            : isLinkArgument(argument());
            if (matched) {
                (this->*row.handler)();
                break;
            }
        }
        if (!matched)
            unmatched();
    }
}

void Pass::unmatched() {
    // The first pass reads this one; the logger says which it took, with the values it accepted.
    if (compareNoCase(argument(), "-noelevate") == 0 || (at < loggerTook.size() && loggerTook[at]))
        return;
    if (at > lastValue)
        actions.tellIgnored(argument());
}

std::optional<std::string> Pass::peekValue() const {
    if (at + 1 >= arguments.size())
        return std::nullopt;
    return arguments[at + 1];
}

std::optional<std::string> Pass::takeValue() {
    std::optional<std::string> value = peekValue();
    if (value)
        ++at;
    return value;
}

template <typename Work> void Pass::oneShot(Work work) {
    try {
        work();
    } catch (const Ezo& error) {
        actions.onAlert(error);
    }
    end();
}

// Without the old program's path there is nothing to take over from: the usage says how to call.
void Pass::postUpgrade() {
    const std::optional<std::string> oldProgram = takeValue();
    if (!oldProgram)
        return help();
    oneShot([&] { actions.postUpgrade(*oldProgram); });
}

// The target, the new program and its signature file.
void Pass::postUpgradeCopy() {
    const std::optional<std::string> target = takeValue();
    const std::optional<std::string> program = takeValue();
    const std::optional<std::string> signature = takeValue();
    if (!signature)
        return help();
    try {
        actions.postUpgradeCopy(*target, *program, *signature);
        end();
    } catch (const Ezo& error) {
        std::string text;
        LOG_ERROR("Copy File Failed! %s", formatEzoText(text, error).c_str());
        end(kCopyFailedExitCode);
    }
}

void Pass::installDriver() {
    const std::optional<std::string> next = peekValue();
    const bool startAtBoot = !next || compareNoCase(*next, "nostartup") != 0;
    try {
        actions.installDriver(startAtBoot);
    } catch (const Ezo& error) {
        std::string text;
        if (error.getCode() != kDriverServiceExists)
            LOG_ERROR("%s", formatEzoText(text, error).c_str());
    }
    end();
}

void Pass::clearDriver() {
    oneShot([this] {
        if (!actions.clearDriver())
            actions.showAlert("Could not clear driver.");
    });
}

void Pass::link() {
    std::optional<Link> parsed = parseLink(argument());
    if (!parsed) {
        actions.showAlert(invalidLinkText(argument()));
        return end(Link::kNoneLoadedExitCode);
    }
    out.links.push_back(std::move(*parsed));
}

// The list is checked as the load will read it, so that a list the load would refuse ends the
// program here, before anything starts.
void Pass::exceptAddresses() {
    const std::optional<std::string> list = takeValue();
    // An empty list excepts nothing: given on purpose, it is a mistake the user should see.
    if (!list || list->empty())
        return help();
    try {
        parseExceptionRanges(list->c_str());
    } catch (const Ezo&) {
        return help();
    }
    out.exceptAddresses = *list;
}

void Pass::driveRequest(bool map) {
    (map ? out.mapDrive : out.unmapDrive) = true;
    if (at + 2 >= arguments.size())
        return;
    lastValue = std::max(lastValue, at + 2);
    // Mapping wins over unmapping, so its names stay when both are given.
    if (!map && out.mapDrive)
        return;
    out.eventName = arguments[at + 1];
    out.mappingName = arguments[at + 2];
}

} // namespace

StartupCommandLine secondPass(const std::vector<std::string>& arguments, bool updateCheck,
                              StartupActions& actions, const std::vector<bool>& loggerTook) {
    StartupCommandLine out;
    out.updateCheck = updateCheck;
    Pass(arguments, actions, out, loggerTook).run();
    // Beside a running copy, without a tray icon or a session controller, a link would never load
    // and the program never end.
    if (out.externalBorrow && !out.mapDrive && !out.unmapDrive && !out.end) {
        actions.tellRefused("-exborrow is the drive-mapping copy's own option (with -mapdrive or "
                            "-unmapdrive); no link is loaded");
        out.end = true;
        out.exitCode = Link::kNoneLoadedExitCode;
    }
    return out;
}
