/*
 * Turns catalogue documents into stored messages, and an error code with its details into finished
 * text. load cuts the input into lines, parseLine splits each into codes and texts, and single
 * codes go to a chained hash table while wider ranges go to EzoMessageRanges. Reading goes through
 * lookup, which asks the table first and the ranges second. The inserting and reading functions
 * take the mutex for one step at a time and hand out copies; find, lookup and append expect it to
 * be held already.
 */
#include "base/ezo/EzoMessageCatalog.h"
#include "base/text/CharClass.h"

#include "base/ezo/BaseErrors.h"
#include "base/ezo/Ezo.h"
#include "base/text/ByteBuffer.h"
#include "base/text/SlimStringMapper.h"
#include "base/text/StringUtilities.h"
#include "base/threads/ScopedLock.h"
#include "base/xml/InputInterface.h"
#include "platform/system/EscapedText.h"

#include <cstring>
#include <map>
#include <utility>

namespace {

// The substitution table of the MD2 message digest (PI_SUBST, RFC 1319).
constexpr uint8_t piSubst[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243,
    192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,
    103, 66,  111, 24,  138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142,
    187, 47,  238, 122, 169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,
    128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179,
    72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198, 79,  184, 56,  210, 150, 164, 125, 182,
    118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,  100, 113, 135, 32,  134, 91,  207, 101,
    230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,  97,  105, 52,  64,  126, 15,
    85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,  44,  83,  13,  110,
    133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193, 171, 250,
    36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,
    49,  68,  80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20};

constinit EzoMessageCatalog processCatalog;

constexpr char utf8Mark[] = "\xEF\xBB\xBF";
constexpr char latin1SectionSign[] = "\xA7";
constexpr char utf8SectionSign[] = "\xC2\xA7";

// Leading decimal digits of text from pos on, saturating; pos ends after them.
uint32_t readDigits(const std::string& text, size_t& pos) {
    // Held in 64 bits and capped at UINT32_MAX + 1, so the next value * 10 + 9 cannot overflow.
    // Digits past the cap are still consumed: "4294967296" returns 4294967295 with pos after the
    // last digit.
    uint64_t value = 0;
    while (pos < text.size() && isAsciiDigit(text[pos])) {
        value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
        if (value > UINT32_MAX)
            value = UINT32_MAX + uint64_t{1};
        ++pos;
    }
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

// A placeholder name read like atoi: leading blanks, a sign, digits; 0 when it is no number.
int64_t placeholderNumber(const std::string& name) {
    size_t pos = 0;
    while (pos < name.size() && (name[pos] == ' ' || (name[pos] >= '\t' && name[pos] <= '\r')))
        ++pos;
    bool negative = false;
    if (pos < name.size() && (name[pos] == '+' || name[pos] == '-'))
        negative = name[pos++] == '-';
    const uint32_t value = readDigits(name, pos);
    return negative ? -int64_t{value} : int64_t{value};
}

} // namespace

EzoMessageCatalog::~EzoMessageCatalog() {
    ScopedLock lock(&mutex);
    for (EzoMessageEntry*& head : buckets) {
        while (head != nullptr)
            delete std::exchange(head, head->next);
    }
    ranges.reset();
}

EzoMessageCatalog& EzoMessageCatalog::instance() {
    return processCatalog;
}

uint32_t EzoMessageCatalog::hashCode(uint32_t code) {
    uint32_t hash = 0;
    for (int i = 0; i < 4; ++i)
        hash = (hash << 8) | piSubst[(code >> (8 * i)) & 0xFF];
    return hash;
}

// On a miss *last is the tail of the bucket's chain, or null for an empty bucket, which is what
// append needs to link a new entry; on a hit it is the entry found.
EzoMessageEntry* EzoMessageCatalog::find(uint32_t code, EzoMessageEntry** last) const {
    EzoMessageEntry* visited = nullptr;
    EzoMessageEntry* found = nullptr;
    for (EzoMessageEntry* entry = buckets[bucketOf(code)]; entry != nullptr; entry = entry->next) {
        visited = entry;
        if (entry->code == static_cast<int32_t>(code)) {
            found = entry;
            break;
        }
    }
    if (last != nullptr)
        *last = visited;
    return found;
}

// A single entry hides a range that holds the same code. The pointer is good only while the lock
// is held, since inserts overwrite texts in place.
const EzoMessageEntry* EzoMessageCatalog::lookup(uint32_t code) const {
    if (const EzoMessageEntry* entry = find(code))
        return entry;
    return ranges != nullptr ? ranges->find(code) : nullptr;
}

template <typename Visit> void EzoMessageCatalog::forEachEntryIn(uint32_t first, uint32_t last, Visit visit) {
    // Probing each code or walking the whole table, whichever is shorter.
    if (uint64_t{last} - first < bucketCount) {
        // A 64-bit counter, because with last at UINT32_MAX a 32-bit one would wrap to 0 and the
        // loop would not end.
        for (uint64_t code = first; code <= last; ++code) {
            if (EzoMessageEntry* entry = find(static_cast<uint32_t>(code)))
                visit(*entry);
        }
        return;
    }
    for (EzoMessageEntry* entry : buckets) {
        for (; entry != nullptr; entry = entry->next) {
            const auto code = static_cast<uint32_t>(entry->code);
            if (code >= first && code <= last)
                visit(*entry);
        }
    }
}

// last must come from a find for this same code under the same lock, and that find must have
// missed: nothing here checks for duplicates or looks for the tail.
void EzoMessageCatalog::append(uint32_t code, const std::string& text, const std::string& userText,
                               const std::string& help, bool replaceable, EzoMessageEntry* last) {
    auto* entry = new EzoMessageEntry{static_cast<int32_t>(code), text, userText, help, replaceable, nullptr};
    if (last != nullptr)
        last->next = entry;
    else
        buckets[bucketOf(code)] = entry;
}

bool EzoMessageCatalog::insert(uint32_t code, const std::string& text, const std::string& userText,
                               const std::string& help, bool keepFixed, bool replaceable) {
    ScopedLock lock(&mutex);
    EzoMessageEntry* last = nullptr;
    EzoMessageEntry* entry = find(code, &last);
    if (entry == nullptr) {
        // A document range holding the code is a fixed entry.
        if (keepFixed && ranges != nullptr && ranges->find(code) != nullptr)
            return false;
        append(code, text, userText, help, replaceable, last);
        return true;
    }
    if (keepFixed && !entry->replaceable)
        return false;
    entry->text = text;
    entry->userText = userText;
    entry->help = help;
    // A document line thereby makes a wire entry fixed, because parseLine passes false; later
    // inserts with keepFixed then refuse the code.
    entry->replaceable = replaceable;
    return true;
}

bool EzoMessageCatalog::insertIfAbsent(uint32_t code, const std::string& text, const std::string& userText,
                                       const std::string& help, bool replaceable) {
    ScopedLock lock(&mutex);
    EzoMessageEntry* last = nullptr;
    if (find(code, &last) != nullptr || (ranges != nullptr && ranges->find(code) != nullptr))
        return false;
    // Only replaceable entries are charged against the wire limits. wireTextBytes never exceeds
    // its maximum, so the subtraction cannot wrap: with 1048000 of 1048576 bytes used, 576 more
    // fit and 577 are refused.
    if (replaceable) {
        const size_t bytes = text.size() + userText.size() + help.size();
        if (wireEntries >= maxWireEntries || bytes > maxWireTextBytes - wireTextBytes)
            return false;
        ++wireEntries;
        wireTextBytes += bytes;
    }
    append(code, text, userText, help, replaceable, last);
    return true;
}

bool EzoMessageCatalog::insertRange(uint32_t first, uint32_t last, const EzoMessageRanges::Texts& texts,
                                    bool keepFixed, bool replace) {
    ScopedLock lock(&mutex);
    if (ranges == nullptr)
        ranges = std::make_unique<EzoMessageRanges>();
    // Codes of the hash table in the range keep their entries unless the line replaces them.
    if (!replace) {
        // The result is dropped: without replace, codes already held are skipped, not refused. The
        // order in lookup is what lets table entries win over the range.
        ranges->fillGaps(first, last, texts);
        return true;
    }
    // Visiting the table's entries makes a replacing line cost up to the size of the table; the
    // program loads the Access Point's document without replace.
    bool refused = false;
    // The table answers before the ranges, so its entries must take the new texts too, or they
    // would go on giving the old ones. A refusal does not stop the rest: with 12 fixed, a line for
    // 10-14 leaves 12 alone, serves the free codes and returns false.
    forEachEntryIn(first, last, [&](EzoMessageEntry& entry) {
        if (keepFixed && !entry.replaceable) {
            refused = true;
            return;
        }
        entry.text = texts->text;
        entry.userText = texts->userText;
        entry.help = texts->help;
        entry.replaceable = false;
    });
    // fillGaps stands left of the || so that it runs even when refused is already true.
    if (keepFixed)
        refused = ranges->fillGaps(first, last, texts) || refused; // every range entry is fixed
    else
        ranges->assign(first, last, texts);
    return !refused;
}

bool EzoMessageCatalog::contains(uint32_t code) const {
    ScopedLock lock(&mutex);
    return lookup(code) != nullptr;
}

bool EzoMessageCatalog::copyEntry(uint32_t code, EzoMessageEntry& out) const {
    ScopedLock lock(&mutex);
    const EzoMessageEntry* entry = lookup(code);
    if (entry == nullptr)
        return false;
    out = *entry;
    // A range's entry carries the first code of its line, so code 12 out of "10-20" would come
    // back as 10. The copied next would point into a chain that may only be walked under the lock.
    out.code = static_cast<int32_t>(code);
    out.next = nullptr;
    return true;
}

std::string EzoMessageCatalog::getText(uint32_t code) const {
    ScopedLock lock(&mutex);
    const EzoMessageEntry* entry = lookup(code);
    return entry != nullptr ? entry->text : std::string();
}

std::string EzoMessageCatalog::getUserMessage(uint32_t code) const {
    ScopedLock lock(&mutex);
    const EzoMessageEntry* entry = lookup(code);
    return entry != nullptr ? entry->userText : std::string();
}

std::string EzoMessageCatalog::getHelp(uint32_t code) const {
    ScopedLock lock(&mutex);
    const EzoMessageEntry* entry = lookup(code);
    return entry != nullptr ? entry->help : std::string();
}

// getText has released the lock before expandParameters starts, and that must stay so, because
// fillPlaceholders calls getText again for numbered placeholders.
std::string EzoMessageCatalog::formatText(uint32_t code, const SlimStringMapper& details) const {
    return std::to_string(code) + " " + expandParameters(getText(code), details);
}

std::string EzoMessageCatalog::formatUserMessage(uint32_t code, const SlimStringMapper& details) const {
    return std::to_string(code) + " " + expandParameters(getUserMessage(code), details);
}

// Leftover details follow in key order, since unused is a sorted map. "Host [$host]" with port=1
// and host=a gives "Host a", a line break and "Details, port=1".
std::string EzoMessageCatalog::expandParameters(const std::string& text,
                                                const SlimStringMapper& details) const {
    std::map<std::string, std::string> unused;
    std::string out = fillPlaceholders(text, details, unused);
    for (const auto& [key, value] : unused)
        out += "\r\nDetails, " + key + "=" + value;
    return out;
}

// Escaping comes after the filling, so detail values inside the text are covered as well. Key and
// value are escaped on their own, which leaves the separators written here as they are.
std::string EzoMessageCatalog::formatUserLine(uint32_t code, const SlimStringMapper& details) const {
    std::map<std::string, std::string> unused;
    std::string out = std::to_string(code) + " ";
    platform::appendEscaped(out, fillPlaceholders(getUserMessage(code), details, unused));
    for (const auto& [key, value] : unused) {
        out += "; Details, ";
        platform::appendEscaped(out, key);
        out += "=";
        platform::appendEscaped(out, value);
    }
    return out;
}

std::string EzoMessageCatalog::fillPlaceholders(const std::string& text, const SlimStringMapper& details,
                                                std::map<std::string, std::string>& unused) const {
    // Keys match exactly here; the first of repeated keys wins.
    SlimStringMapper::Iterator it = details.begin();
    while (const SlimStringMapper::Pair* pair = it.next()) {
        if (pair->key.isNull())
            continue;
        unused.emplace(std::string(pair->key.getData(), static_cast<size_t>(pair->key.getLength())),
                       pair->value.isNull() ? std::string()
                                            : std::string(pair->value.getData(),
                                                          static_cast<size_t>(pair->value.getLength())));
    }

    ByteBuffer out(256);
    size_t pos = 0;
    for (;;) {
        const size_t open = text.find("[$", pos);
        if (open == std::string::npos)
            break;
        out.append(text.data() + pos, static_cast<int>(open - pos));
        const size_t close = text.find(']', open + 2);
        // For "a [$b" the result is "a b": the prefix is already out, and the rest follows as the
        // tail.
        if (close == std::string::npos) {
            pos = open + 2; // an unclosed "[$" is dropped
            continue;
        }
        const std::string name = text.substr(open + 2, close - open - 2);
        const int64_t number = placeholderNumber(name);
        // Numbers win over keys, so "[$12]" does not use a detail named "12", while "[$0]" and
        // "[$-3]" are looked up as keys. The pulled-in text is not scanned again, so texts that
        // name each other cannot loop; a missing code adds nothing.
        if (number > 0) {
            out.append(getText(static_cast<uint32_t>(number)));
        } else if (auto found = unused.find(name); found != unused.end()) {
            out.append(found->second);
            // A used detail leaves the map, so it is not appended later, and a second placeholder
            // of that name is kept as written.
            unused.erase(found);
        } else {
            out.append(text.data() + open, static_cast<int>(close + 1 - open));
        }
        pos = close + 1;
    }
    out.append(text.data() + pos, static_cast<int>(text.size() - pos));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(out.getLength()));
}

void EzoMessageCatalog::splitHelp(const std::string& content, std::string& message, std::string& help) {
    const size_t hash = content.find('#');
    if (hash == std::string::npos) {
        message = content;
        while (!message.empty() && (message.back() == '\r' || message.back() == '\n'))
            message.pop_back();
        help.clear();
        return;
    }
    message = content.substr(0, hash);
    trim(message);
    help = content.substr(hash + 1);
    trim(help);
}

// The section sign has priority wherever it stands: with "A&&B§C" and ampersands set, text is
// "A&&B" and userText is "C".
void EzoMessageCatalog::splitUserText(const std::string& message, const std::string& sectionSign,
                                      bool ampersands, std::string& text, std::string& userText) {
    size_t at = message.find(sectionSign);
    size_t width = sectionSign.size();
    if (at == std::string::npos && ampersands) {
        at = message.find("&&");
        width = 2;
    }
    if (at == std::string::npos) {
        text = message;
        userText = message;
        return;
    }
    text = message.substr(0, at);
    trim(text);
    userText = message.substr(at + width);
    trim(userText);
}

void EzoMessageCatalog::parseLine(const std::string& line, bool utf8, bool keepFixed, bool replace,
                                  bool& refused, uint32_t& refusedCode) {
    if (line.empty() || !isAsciiDigit(line[0]))
        return; // comments and blank lines
    size_t pos = 0;
    const uint32_t first = readDigits(line, pos);
    uint32_t last = first;
    if (pos < line.size() && line[pos] == '-') {
        ++pos;
        // With no digits after the '-' this reads 0, so "100- text" is dropped below just as
        // "200-100 text" is.
        last = readDigits(line, pos);
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    if (last < first)
        return;

    std::string message;
    std::string help;
    splitHelp(line.substr(pos), message, help);
    // A UTF-8 document's texts stay UTF-8, the program's own form (narrowed to Latin-1 a character
    // beyond it would be lost, and the escaping of a terminal line could no longer see it); its
    // section sign is U+00A7 in UTF-8. Without the mark the bytes are taken as they are.
    std::string text;
    std::string userText;
    splitUserText(message, utf8 ? utf8SectionSign : latin1SectionSign, !replace, text, userText);

    bool inserted = true;
    // A range of one code, such as "7-7", is stored as a single entry. A wider one shares one
    // entry among its pieces, whose code field holds only the first code.
    if (first != last) {
        const auto texts = std::make_shared<const EzoMessageEntry>(
            EzoMessageEntry{static_cast<int32_t>(first), std::move(text), std::move(userText),
                            std::move(help), false, nullptr});
        inserted = insertRange(first, last, texts, keepFixed, replace);
    } else if (!replace) {
        // An existing code is no refusal here, so inserted stays true and the line is passed over
        // quietly.
        insertIfAbsent(first, text, userText, help, false);
    } else {
        inserted = insert(first, text, userText, help, keepFixed, false);
    }
    // The first refused line is the one reported, a range by its first code; the lines after it
    // are still loaded.
    if (!inserted && !refused) {
        refused = true;
        refusedCode = first;
    }
}

// Each line is stored under its own lock, so other threads can see a document half loaded, and
// lines read before an exception stay in the catalogue.
void EzoMessageCatalog::load(InputInterface& input, bool keepFixed, bool replace) {
    constexpr int bufferSize = 4096;
    char buffer[bufferSize];
    int filled = 0;
    bool markChecked = false;
    bool utf8 = false;
    bool refused = false;
    uint32_t refusedCode = 0;

    for (;;) {
        // One byte of the buffer stays unused, so 4095 bytes hold the longest line, 4094, and its
        // line feed. No room left means 4095 bytes without a line feed, as finished lines have
        // been moved out.
        const int room = bufferSize - 1 - filled;
        if (room <= 0)
            throw Ezo(1030100); // a line longer than the buffer
        const int n = input.read(buffer + filled, room);
        if (n <= 0 || n > room)
            break; // the end, or an error
        filled += n;

        int start = 0;
        if (!markChecked) {
            // Compares just the bytes read so far: 1 or 2 matching bytes ask for another read, and
            // a mismatch settles that there is no mark.
            const int seen = filled < 3 ? filled : 3;
            if (std::memcmp(buffer, utf8Mark, static_cast<size_t>(seen)) != 0) {
                markChecked = true;
            } else if (filled >= 3) {
                markChecked = true;
                utf8 = true;
                start = 3;
            } else {
                continue; // too few bytes to tell yet
            }
        }

        for (;;) {
            const void* found = std::memchr(buffer + start, '\n', static_cast<size_t>(filled - start));
            if (found == nullptr)
                break;
            const int end = static_cast<int>(static_cast<const char*>(found) - buffer);
            parseLine(std::string(buffer + start, static_cast<size_t>(end - start)), utf8, keepFixed, replace,
                      refused, refusedCode);
            start = end + 1;
        }
        // The unfinished line moves to the front for the next read to extend; memmove, because the
        // two areas may overlap.
        std::memmove(buffer, buffer + start, static_cast<size_t>(filled - start));
        filled -= start;
    }
    // Bytes after the last line feed are not a line.
    if (refused)
        throw Ezo(base::kDuplicateMessageCode, "code", std::to_string(refusedCode));
}
