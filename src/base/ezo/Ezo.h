#pragma once

#include "base/text/SlimStringMapper.h"

#include <cstdint>
#include <string>

// The error of the program: a code, which selects a message in the message catalogue, and named
// details, which fill the message's placeholders or are appended to it. Thrown by value, caught
// by reference. An error belongs to one thread at a time; hand a copy to another thread.
//
// The code parameters are unsigned; callers holding the code in an int pass it unchanged.
class Ezo {
public:
    Ezo() = default;
    explicit Ezo(uint32_t code) : code(code) {}
    Ezo(uint32_t code, const char* key, const char* value);
    Ezo(uint32_t code, const char* key, const std::string& value);
    Ezo(const Ezo& other) = default;
    Ezo& operator=(const Ezo& other);
    virtual ~Ezo() = default;

    // Each appends one detail and returns the error, so calls can be chained. A null key or
    // value adds nothing.
    Ezo& addDetail(const char* key, const char* value);
    Ezo& addDetail(const char* key, const std::string& value);
    Ezo& addDetail(const char* key, int value);
    // Address and port in network byte order; gives "10.0.0.1:443", or "10.0.0.1" for port 0.
    Ezo& addAddressDetail(const char* key, uint32_t address, uint16_t port);

    // Reads an error text of the Access Point: a decimal code, a blank, a message text, then
    // details "key=value" separated by ",". Reads at most length bytes and stops at a NUL before
    // them. A text without a leading code keeps the current code. The message text of a code
    // the catalogue lacks is added to it, for messages formatted later.
    void parse(const char* text, int length);

    uint32_t getCode() const { return code; }
    SlimStringMapper& getDetails() { return details; }
    const SlimStringMapper& getDetails() const { return details; }

    // The code, a blank and the catalogue text with the details filled in; for log lines.
    std::string& toString(std::string& out) const;
    std::string toString() const;
    // The catalogue's user text with the details filled in; withCode keeps the leading code and
    // blank.
    std::string& getUserMessage(std::string& out, bool withCode) const;
    std::string getUserMessage(bool withCode) const;
    // The user message with its code as one line for a terminal (EzoMessageCatalog::formatUserLine).
    std::string getUserLine() const;

private:
    uint32_t code = 0;
    SlimStringMapper details;
};

// The formatting behind Ezo::toString and Ezo::getUserMessage.
std::string& formatEzoText(std::string& out, const Ezo& error);
std::string& formatEzoUserMessage(std::string& out, const Ezo& error, bool withCode);
