#include "app/settings/desktop/DesktopEntry.h"

std::string DesktopEntry::execArgument(const std::string& program) {
    std::string quoted = "\"";
    for (const char c : program) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "";
        // The quoting rule's backslash, doubled by the string rule that is undone first.
        if (c == '"' || c == '`' || c == '$')
            quoted += "\\\\";
        if (c == '\\')
            quoted += "\\\\\\";
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

std::string DesktopEntry::text(const std::string& program, const char* execSuffix, const char* extraLines) {
    const std::string exec = execArgument(program);
    if (exec.empty())
        return "";
    return std::string("[Desktop Entry]\nType=Application\nName=") + kName + "\nExec=" + exec + execSuffix +
           "\n" + extraLines;
}
