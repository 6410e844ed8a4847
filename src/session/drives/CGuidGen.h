#pragma once

#include <cstddef>
#include <functional>
#include <string>

// A new GUID as text: 36 characters, lower-case hexadecimal in the groups 8-4-4-4-12, no braces,
// a random (version 4) GUID from the system's random source. The text is empty when the source
// fails.
class CGuidGen {
public:
    using RandomSource = std::function<bool(void* buffer, std::size_t size)>;

    explicit CGuidGen(const RandomSource& random);

    const std::string& text() const { return guid; }
    bool empty() const { return guid.empty(); }

private:
    std::string guid;
};
