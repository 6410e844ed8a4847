#pragma once

// Character classes of the C locale whatever the process's locale is (std::isspace and its kin
// follow the locale and must not be given a negative char).
inline bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
