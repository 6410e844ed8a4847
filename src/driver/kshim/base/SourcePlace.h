#pragma once

// Where a call was written, taken as a default argument as std::source_location is; the compilers'
// builtins serve, as not every compiler the tree builds with (clang 14 for the fuzz targets) has
// std::source_location.

namespace kshim {

class SourcePlace {
public:
    static constexpr SourcePlace current(const char* file = __builtin_FILE(),
                                         unsigned line = __builtin_LINE(),
                                         const char* function = __builtin_FUNCTION()) {
        return SourcePlace(file, line, function);
    }

    constexpr const char* file_name() const { return file; }
    constexpr unsigned line() const { return number; }
    constexpr const char* function_name() const { return function; }

private:
    constexpr SourcePlace(const char* file, unsigned line, const char* function)
        : file(file), number(line), function(function) {}

    const char* file;
    unsigned number;
    const char* function;
};

} // namespace kshim
