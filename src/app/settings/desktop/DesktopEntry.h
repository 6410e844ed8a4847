#pragma once

#include <string>

// freedesktop.org desktop entries that start this program.
class DesktopEntry {
public:
    static constexpr const char* kName = "Tarnhollow Ambrel";

    // The program's path as one argument of an Exec key: as it is when it holds no reserved
    // character, else quoted: inside double quotes '"', '`', '$'
    // and '\' take a backslash, then the value escape doubles every backslash and '%' is written
    // "%%". "" for a path with a control character, which no key can hold.
    static std::string execArgument(const std::string& program);

    // The entry's text: type Application, our name, Exec = the quoted program followed by
    // execSuffix, then the extra lines as given. "" when the program cannot be quoted.
    static std::string text(const std::string& program, const char* execSuffix, const char* extraLines);
};
