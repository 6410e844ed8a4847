#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

// Stands in for the string-table resources of a module. A table is read from a text file: UTF-8,
// "#" lines and blank lines ignored, every other line "<decimal id><TAB><text>" with the escapes
// "\n", "\t" and "\\". The program's own table (data/stringtable-1033.txt) is compiled into the
// executable, so a running program needs no data file; other tables are loaded from files. A
// pointer to a table is what a module handle is elsewhere; null means the program's own table.
class StringTable {
public:
    // The resource loader's buffer: at most this many UTF-16 units, the terminator included.
    static constexpr size_t bufferUnits = 2048;
    static constexpr uint32_t maxId = 65535;

    StringTable() = default;
    StringTable(const StringTable&) = delete;
    StringTable& operator=(const StringTable&) = delete;

    // The table compiled into the program; built on first use, never destroyed.
    static const StringTable& program();

    // Reads a table. Malformed lines (no id, no tab, an id above maxId or seen before, text that
    // is not UTF-8) are skipped; each is described in problems when given.
    static std::unique_ptr<StringTable> fromText(std::string_view text,
                                                 std::vector<std::string>* problems = nullptr);
    // Null when the file cannot be read.
    static std::unique_ptr<StringTable> fromFile(const std::string& path,
                                                 std::vector<std::string>* problems = nullptr);

    // The text of an id as the resource loader gives it: at most bufferUnits - 1 UTF-16 units,
    // never ending in half a surrogate pair. False, out empty, when the id has no entry.
    bool loadWide(uint32_t id, std::u16string& out) const;
    bool contains(uint32_t id) const { return entries.count(id) != 0; }
    size_t size() const { return entries.size(); }

    // The module resources are taken from by default (the class library's current resource
    // module); null puts the program's own table back.
    static void setResourceModule(const StringTable* module);
    static const StringTable& resourceModule();
    // Null stands for the program's own table.
    static const StringTable& orProgram(const StringTable* module) {
        return module != nullptr ? *module : program();
    }

private:
    std::unordered_map<uint32_t, std::u16string> entries;
};

} // namespace platform
