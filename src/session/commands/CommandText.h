#pragma once

#include <cstddef>
#include <functional>
#include <string>

// The steps of starting a configuration's command that work on its text alone: the tunnel-kind
// prefix, environment references, the ANSI form and the split into program and parameters (the
// way Windows finds the program in a command line; the parameters are split into arguments only
// when the program is started).
class CommandText {
public:
    // Texts of at most this many UTF-16 units are split; longer ones are started whole.
    static constexpr size_t kLongestSplit = 1023;
    // References are expanded only in texts shorter than kLongestSplit, and never make the text
    // longer than kLongestSplit.
    static constexpr size_t kLongestExpanded = 1023;
    // A variable's value replaces its reference only when it is shorter than this.
    static constexpr size_t kValueUnits = 512;
    // The ANSI form of a text, its terminator included, fits this many bytes or becomes empty.
    static constexpr size_t kAnsiBytes = 2048;

    // A variable's value; "" when it is not defined.
    using VariableLookup = std::function<std::u16string(const std::u16string& name)>;

    struct Split {
        std::string program;
        std::string parameters; // "" when there are none
    };

    // The text after a leading "dynamic:" or "static:" (either case).
    static std::u16string withoutPrefix(const std::u16string& text);

    // Replaces each "%NAME%" by the variable's value, left to right; an undefined, empty or
    // too long value removes the reference. A '%' with no second one after it ends the scan and
    // stays. When a value would make the text longer than kLongestExpanded, the scan ends there
    // and the rest of the text stays as written. Texts that hold no '%' or are not shorter than
    // kLongestExpanded are left alone.
    static void expandReferences(std::u16string& text, const VariableLookup& lookup);

    // The process's variables, with %TEMP% and %TMP% standing for the calling user's private
    // temporary folder; "" also when that folder cannot be used.
    static std::u16string environmentValue(const std::u16string& name);

    // The ANSI form, "" when it does not fit kAnsiBytes or cannot be converted.
    static std::string toAnsi(const std::u16string& text);

    // A leading double quote encloses the program up to the next quote that does not follow a
    // backslash, and one blank after it is skipped; otherwise the program ends at the first blank.
    // Each part in its ANSI form.
    static Split split(const std::u16string& text);

    // The program (in double quotes when it holds a blank), one blank and the parameters.
    static std::string commandLine(const Split& split);
};
