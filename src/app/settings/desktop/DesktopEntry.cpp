#include "app/settings/desktop/DesktopEntry.h"

namespace {

// The characters that freedesktop.org desktop entries let an Exec argument hold only when quoted,
// the control characters (which no value holds) and '%' (a field code) included.
const char* const kReserved = " \t\n\"'\\><~|&;$*?#()`%\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0d\x0e\x0f"
                              "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f";

} // namespace

std::string DesktopEntry::execArgument(const std::string& program) {
    // Simple launchers (xdg-open without a desktop) split Exec at blanks and take no quotes: a path
    // without reserved characters goes unquoted, as the desktop entry format allows.
    if (!program.empty() && program.find_first_of(kReserved) == std::string::npos)
        return program;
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
