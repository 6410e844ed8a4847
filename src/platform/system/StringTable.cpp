/*
 * Parses tables of numbered texts, looks texts up and keeps track of the default table. fromText
 * does the parsing whether the bytes come from a file or from the array built into the program; a
 * line passes the id check, unescaping and UTF-16 conversion before it is stored. The default is
 * one atomic pointer shared by all threads, where null selects the built-in table.
 */
#include "platform/system/StringTable.h"

#include "platform/system/Text.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

namespace platform {

// Written at configure time from data/stringtable-1033.txt (see CMakeLists.txt).
extern const char programStringTableText[];
extern const size_t programStringTableSize;

namespace {

// Not owned here: a table set as the default must outlive its last use through resourceModule.
std::atomic<const StringTable*> currentModule{nullptr};

std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both characters of an escape are consumed together, so a doubled backslash followed by n
        // gives a backslash and an n, not a line break. A backslash at the very end is kept.
        if (c == '\\' && i + 1 < text.size()) {
            const char e = text[i + 1];
            if (e == 'n' || e == 't' || e == '\\') {
                out += e == 'n' ? '\n' : e == 't' ? '\t' : '\\';
                ++i;
                continue;
            }
        }
        out += c; // an unknown escape stays as written
    }
    return out;
}

void note(std::vector<std::string>* problems, size_t lineNumber, const char* what) {
    if (problems != nullptr)
        problems->push_back("line " + std::to_string(lineNumber) + ": " + what);
}

} // namespace

const StringTable& StringTable::program() {
    static const StringTable* const table =
        fromText(std::string_view(programStringTableText, programStringTableSize)).release();
    return *table;
}

std::unique_ptr<StringTable> StringTable::fromText(std::string_view text,
                                                   std::vector<std::string>* problems) {
    auto table = std::make_unique<StringTable>();
    size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;

        size_t digits = 0;
        uint64_t id = 0;
        // Stops once id passes maxId, so a long run of digits cannot overflow it. 65536 and a tab
        // get through to the range check below, while 655360 stops before its last digit and fails
        // the tab check, hence the choice of message there.
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9' && id <= maxId) {
            id = id * 10 + static_cast<uint64_t>(line[digits] - '0');
            ++digits;
        }
        if (digits == 0 || digits >= line.size() || line[digits] != '\t') {
            note(problems, lineNumber, id > maxId ? "id out of range" : "expected <id><TAB><text>");
            continue;
        }
        if (id > maxId) {
            note(problems, lineNumber, "id out of range");
            continue;
        }
        std::optional<std::u16string> wide = ansiToUtf16(unescape(line.substr(digits + 1)));
        if (!wide) {
            note(problems, lineNumber, "text is not UTF-8");
            continue;
        }
        // emplace leaves an existing entry alone, so the first line with an id wins.
        if (!table->entries.emplace(static_cast<uint32_t>(id), std::move(*wide)).second)
            note(problems, lineNumber, "duplicate id");
    }
    return table;
}

std::unique_ptr<StringTable> StringTable::fromFile(const std::string& path,
                                                   std::vector<std::string>* problems) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        return nullptr;
    return fromText(content.str(), problems);
}

bool StringTable::loadWide(uint32_t id, std::u16string& out) const {
    out.clear();
    const auto found = entries.find(id);
    if (found == entries.end())
        return false;
    // One unit is left for a terminator, so at most 2047 are returned, or 2046 when the cut would
    // fall inside a pair.
    size_t n = std::min(found->second.size(), bufferUnits - 1);
    if (n < found->second.size() && n > 0 && found->second[n - 1] >= 0xD800 && found->second[n - 1] <= 0xDBFF)
        --n; // never keep half of a pair
    out.assign(found->second, 0, n);
    return true;
}

void StringTable::setResourceModule(const StringTable* module) {
    // Pairs with the acquire load in resourceModule: a thread that sees the pointer also sees the
    // entries filled in before this store.
    currentModule.store(module, std::memory_order_release);
}

const StringTable& StringTable::resourceModule() {
    return orProgram(currentModule.load(std::memory_order_acquire));
}

} // namespace platform
