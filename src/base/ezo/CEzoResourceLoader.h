#pragma once

#include <cstdint>
#include <map>
#include <string>

class EzoMessageCatalog;

namespace platform {
class StringTable;
}

// Fills the message catalogue from string-table entries of the form "[<code>]<text>", optionally
// followed by a section sign and a user text, and by "#" and a help text. A module is a string
// table; null stands for the program's own.
class CEzoResourceLoader {
public:
    CEzoResourceLoader();
    explicit CEzoResourceLoader(EzoMessageCatalog& catalog);
    virtual ~CEzoResourceLoader() = default;

    // Loads the ids from firstId up to, not including, endId. Throws Ezo 1030101 with the detail
    // "code" at the first insert the catalogue refuses (only possible with keepFixed).
    void LoadEzoMsg(const platform::StringTable* module, uint32_t firstId, uint32_t endId, bool keepFixed);
    // Collects the catalogue entries of the ids by code; a later id replaces an earlier one.
    void LoadStringTable(const platform::StringTable* module, uint32_t firstId, uint32_t endId);
    // True when the id holds a catalogue entry: "[", decimal digits, "]", then the text.
    bool AnalyseEzoMsg(uint32_t id, uint32_t& code, std::string& text);
    static std::string ToNarrow(const std::u16string& text);

    const std::map<uint32_t, std::string>& getMessages() const { return messages; }

private:
    EzoMessageCatalog& catalog;
    const platform::StringTable* module = nullptr;
    std::map<uint32_t, std::string> messages;
};
