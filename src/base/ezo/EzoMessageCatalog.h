#pragma once

#include "base/ezo/EzoMessageEntry.h"
#include "base/ezo/EzoMessageRanges.h"
#include "base/threads/StaticMutex.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class InputInterface;
class SlimStringMapper;

// The messages of every error code, in one process-wide hash table. Messages carry placeholders,
// "[$" name "]": a detail key, filled from an error's details, or a code number, which pulls in
// that code's text; details that no placeholder used are appended.
//
// Single codes live in the hash table; the ranges of catalogue documents stay whole in a range
// table that answers for the codes the hash table lacks.
//
// Engine threads add entries while any thread formats, so every operation holds the catalogue's
// lock, and texts leave it only as copies. Entries are never removed before exit.
class EzoMessageCatalog {
public:
    static constexpr uint32_t bucketCount = 10007;
    // Longest line of a catalogue document, without its line feed.
    static constexpr int maxLineLength = 4094;
    // What Access Point error texts may add (replaceable entries through insertIfAbsent): a peer
    // that sends ever new codes must not grow the catalogue without end. Past either bound such a
    // text is not kept, and its code formats without a message.
    static constexpr int maxWireEntries = 4096;
    static constexpr size_t maxWireTextBytes = size_t{1} << 20;

    constexpr EzoMessageCatalog() = default;
    EzoMessageCatalog(const EzoMessageCatalog&) = delete;
    EzoMessageCatalog& operator=(const EzoMessageCatalog&) = delete;
    ~EzoMessageCatalog();

    // The catalogue of the process.
    static EzoMessageCatalog& instance();

    // The code's four bytes, least significant first, each replaced through the MD2 substitution
    // table, make the hash from its most significant byte down.
    static uint32_t hashCode(uint32_t code);
    static uint32_t bucketOf(uint32_t code) { return hashCode(code) % bucketCount; }

    // False, changing nothing, when the code exists, keepFixed is set and the entry is not
    // replaceable. Otherwise replaces the texts of an existing entry or adds one; true.
    bool insert(uint32_t code, const std::string& text, const std::string& userText, const std::string& help,
                bool keepFixed, bool replaceable);
    // Adds the entry only when the code is missing (and, for a replaceable one, while the wire
    // bounds allow it); true when it was added.
    bool insertIfAbsent(uint32_t code, const std::string& text, const std::string& userText,
                        const std::string& help, bool replaceable);

    bool contains(uint32_t code) const;
    // A copy of the code's entry (its code the one asked for, its next null); false when missing.
    bool copyEntry(uint32_t code, EzoMessageEntry& out) const;
    // The raw texts; "" when the code is missing.
    std::string getText(uint32_t code) const;
    std::string getUserMessage(uint32_t code) const;
    std::string getHelp(uint32_t code) const;

    // The code in decimal, a blank, then the code's text (or user text) with the details filled in.
    std::string formatText(uint32_t code, const SlimStringMapper& details) const;
    std::string formatUserMessage(uint32_t code, const SlimStringMapper& details) const;
    std::string expandParameters(const std::string& text, const SlimStringMapper& details) const;
    // The code, a blank and the user text with the details filled in, as one line for a terminal:
    // the text and the details may come from an Access Point and are escaped
    // (platform::appendEscaped); each detail no placeholder used follows "; Details, " rather than
    // a line break.
    std::string formatUserLine(uint32_t code, const SlimStringMapper& details) const;

    // Reads a catalogue document: lines "<code>[-<last code>] <text>[§<user text>][#<help>]"; a
    // range is stored once, whatever its width.
    // Without replace, only missing codes are added and "&&" also separates the user text.
    // Throws Ezo 1030100 for a line longer than maxLineLength, and, after reading every line,
    // Ezo 1030101 with the detail "code" when an insert was refused under keepFixed.
    void load(InputInterface& input, bool keepFixed, bool replace);

    // Content "<message>#<help>": help is trimmed; the message is trimmed when there is a "#",
    // otherwise only trailing CR and LF are removed.
    static void splitHelp(const std::string& content, std::string& message, std::string& help);
    // Splits at the first section sign, else (when ampersands is set) at the first "&&", both
    // parts trimmed; otherwise text and user text are the whole message.
    static void splitUserText(const std::string& message, const std::string& sectionSign, bool ampersands,
                              std::string& text, std::string& userText);

private:
    // Callers hold the lock.
    EzoMessageEntry* find(uint32_t code, EzoMessageEntry** last = nullptr) const;
    // The code's own entry, else the texts of a document range holding it; null when neither.
    const EzoMessageEntry* lookup(uint32_t code) const;
    // Calls visit for every entry of the hash table whose code lies in [first, last].
    template <typename Visit> void forEachEntryIn(uint32_t first, uint32_t last, Visit visit);
    // The text with its placeholders filled; the details no placeholder used are left in unused.
    std::string fillPlaceholders(const std::string& text, const SlimStringMapper& details,
                                 std::map<std::string, std::string>& unused) const;
    // A range line of a document; false when an insert was refused (replace under keepFixed).
    bool insertRange(uint32_t first, uint32_t last, const EzoMessageRanges::Texts& texts, bool keepFixed,
                     bool replace);
    void append(uint32_t code, const std::string& text, const std::string& userText, const std::string& help,
                bool replaceable, EzoMessageEntry* last);
    void parseLine(const std::string& line, bool utf8, bool keepFixed, bool replace, bool& refused,
                   uint32_t& refusedCode);

    mutable StaticMutex mutex; // never destroyed: threads may format while the process ends
    EzoMessageEntry* buckets[bucketCount] = {};
    std::unique_ptr<EzoMessageRanges> ranges; // made by the first range line: the table stays constinit
    int wireEntries = 0;
    size_t wireTextBytes = 0;
};
