/*
 * Prepares the text of a command and takes it apart into an ANSI program and its parameters, which
 * can be joined again into a command line. The functions share no state and work on the text they
 * are given. Prefixes and references are handled in UTF-16; the conversion to ANSI comes last,
 * inside split.
 */
#include "session/commands/CommandText.h"

#include "base/system/EnvironmentUtilities.h"
#include "base/text/StringUtilities.h"

#include <stdexcept>

namespace {

bool hasPrefixNoCase(const std::u16string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= text.size())
            return false;
        const char16_t c = text[i];
        // Only ASCII capitals are folded, independent of the locale, so the prefixes passed in
        // must be lower case.
        const char16_t lower = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
        if (lower != static_cast<char16_t>(prefix[i]))
            return false;
    }
    return true;
}

} // namespace

std::u16string CommandText::withoutPrefix(const std::u16string& text) {
    for (const char* prefix : {"dynamic:", "static:"}) {
        // Only one prefix is taken off: "dynamic:static:x" becomes "static:x".
        if (hasPrefixNoCase(text, prefix))
            return text.substr(std::char_traits<char>::length(prefix));
    }
    return text;
}

void CommandText::expandReferences(std::u16string& text, const VariableLookup& lookup) {
    if (text.find(u'%') == std::u16string::npos || text.size() >= kLongestExpanded)
        return;
    size_t at = 0;
    for (;;) {
        const size_t open = text.find(u'%', at);
        // A '%' in the last place cannot open a reference and stays in the text.
        if (open == std::u16string::npos || open + 1 >= text.size())
            return;
        const size_t close = text.find(u'%', open + 1);
        if (close == std::u16string::npos)
            return;
        const size_t referenceUnits = close - open + 1;
        const std::u16string value = lookup(text.substr(open + 1, close - open - 1));
        // The reference is removed and the scan stays at the same index, where the following text
        // has moved. With no value for A, "x%A%y" becomes "xy" and goes on at 1.
        if (value.empty() || value.size() >= kValueUnits) {
            text.erase(open, referenceUnits);
            at = open;
            continue;
        }
        // Stops before the limit would be passed: this reference and the later ones stay as
        // written, while earlier replacements are kept.
        if (text.size() - referenceUnits + value.size() > kLongestExpanded)
            return;
        text.replace(open, referenceUnits, value);
        // Continuing behind the value keeps a '%' inside it from opening a reference, so a value
        // that names itself cannot loop.
        at = open + value.size();
    }
}

std::u16string CommandText::environmentValue(const std::u16string& name) {
    if (name.empty())
        return u""; // "%%" names no variable
    // The expansion takes a text with references, not a bare name, so the percent signs are put
    // back.
    const std::string reference = "%" + wideToUtf8String(name.c_str()) + "%";
    try {
        return utf8ToWstring(expandEnvironmentVariables(reference.c_str()).c_str());
    } catch (const std::runtime_error&) {
        return u""; // the private temporary folder is not safe to use
    }
}

std::string CommandText::toAnsi(const std::u16string& text) {
    std::string out(kAnsiBytes, '\0');
    if (!wideToAnsi(text.c_str(), out.data(), static_cast<int>(out.size())))
        return "";
    // Cuts the NUL padding of the buffer, so that size() matches the converted text.
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

CommandText::Split CommandText::split(const std::u16string& text) {
    std::u16string program = text;
    std::u16string parameters;
    if (!text.empty() && text[0] == u'"') {
        // Holds when no closing quote is found: everything after the opening one is the program,
        // and the parameters stay empty.
        program = text.substr(1);
        for (size_t end = 1; end < text.size(); ++end) {
            // A quote after a backslash does not close the program, and the backslash stays in the
            // text.
            if (text[end] != u'"' || text[end - 1] == u'\\')
                continue;
            program = text.substr(1, end - 1);
            // Skips one blank after the closing quote. In "a b" -x the quote is at 4, so the
            // parameters start at 6 and are -x.
            const size_t from = end + 1 < text.size() && text[end + 1] == u' ' ? end + 2 : end + 1;
            parameters = text.substr(from);
            break;
        }
    } else if (const size_t blank = text.find(u' '); blank != std::u16string::npos) {
        program = text.substr(0, blank);
        parameters = text.substr(blank + 1);
    }
    return Split{toAnsi(program), toAnsi(parameters)};
}

std::string CommandText::commandLine(const Split& split) {
    // split removed the quotes, so a program with a blank needs them again, or its first word
    // would be read as the program. The separating blank is added even when there are no
    // parameters.
    const bool quote = split.program.find(' ') != std::string::npos;
    return (quote ? "\"" + split.program + "\"" : split.program) + " " + split.parameters;
}
