#pragma once

#include <cstdint>
#include <string>

// One message of the catalogue: a technical text for logs, a text for users and a help text.
struct EzoMessageEntry {
    int32_t code = 0;
    std::string text;
    std::string userText; // equal to text when the source gives none
    std::string help;
    // Added from an Access Point error text: may be overwritten even where fixed entries are kept.
    bool replaceable = false;
    EzoMessageEntry* next = nullptr; // the next entry of the same bucket
};
