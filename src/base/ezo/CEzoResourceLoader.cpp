/*
 * Reads string-table entries, picks out those with a bracketed code and puts them into the message
 * catalogue. LoadEzoMsg first has LoadStringTable collect the range in messages, with
 * AnalyseEzoMsg judging each id, then splits and inserts the entries in code order. messages is
 * only a staging area there and is empty again when the load ends normally or with a refused
 * insert.
 */
#include "base/ezo/CEzoResourceLoader.h"

#include "base/ezo/BaseErrors.h"
#include "base/ezo/Ezo.h"
#include "base/ezo/EzoMessageCatalog.h"
#include "base/log/Logger.h"
#include "base/text/StringUtilities.h"
#include "platform/system/StringTable.h"

#include <exception>

namespace {

// U+00A7 in the ANSI code page (UTF-8 here).
constexpr char sectionSign[] = "\xC2\xA7";

} // namespace

CEzoResourceLoader::CEzoResourceLoader() : catalog(EzoMessageCatalog::instance()) {}

CEzoResourceLoader::CEzoResourceLoader(EzoMessageCatalog& catalog) : catalog(catalog) {}

void CEzoResourceLoader::LoadEzoMsg(const platform::StringTable* source, uint32_t firstId, uint32_t endId,
                                    bool keepFixed) {
    LoadStringTable(source, firstId, endId);
    // Entries left by an earlier direct call of LoadStringTable are inserted too, since the map is
    // not cleared beforehand.
    for (const auto& [code, content] : messages) {
        if (content.empty())
            continue;
        std::string message;
        std::string help;
        std::string text;
        std::string userText;
        // The help text is split off first; the user text is then looked for in the remaining
        // message.
        EzoMessageCatalog::splitHelp(content, message, help);
        EzoMessageCatalog::splitUserText(message, sectionSign, true, text, userText);
        if (!catalog.insert(code, text, userText, help, keepFixed, false)) {
            // code refers into the map, so it is copied before clear destroys the entry. Codes
            // inserted before the refused one are not taken back here.
            const uint32_t refused = code;
            messages.clear();
            throw Ezo(base::kDuplicateMessageCode, "code", std::to_string(refused));
        }
    }
    messages.clear();
}

void CEzoResourceLoader::LoadStringTable(const platform::StringTable* source, uint32_t firstId,
                                         uint32_t endId) {
    // Remembered because AnalyseEzoMsg reads its ids from this table, also when called directly
    // later.
    module = source;
    platform::StringTable::setResourceModule(source);
    for (uint64_t id = firstId; id < endId; ++id) {
        uint32_t code = 0;
        std::string text;
        if (AnalyseEzoMsg(static_cast<uint32_t>(id), code, text))
            messages[code] = std::move(text);
    }
}

bool CEzoResourceLoader::AnalyseEzoMsg(uint32_t id, uint32_t& code, std::string& text) {
    try {
        std::u16string wide;
        if (!platform::StringTable::orProgram(module).loadWide(id, wide))
            return false;
        const std::string entry = ToNarrow(wide);
        // Only "[digits]" makes an entry: other texts that start with "[" are not messages.
        if (entry.size() < 3 || entry[0] != '[')
            return false;
        const size_t close = entry.find(']', 1);
        // A bracket at 11 leaves room for ten digits, as many as UINT32_MAX has, so value cannot
        // overflow its 64 bits.
        if (close == std::string::npos || close == 1 || close > 11)
            return false;
        uint64_t value = 0;
        for (size_t i = 1; i < close; ++i) {
            if (entry[i] < '0' || entry[i] > '9')
                return false;
            value = value * 10 + static_cast<uint64_t>(entry[i] - '0');
        }
        // Ten digits can still be too large: 4294967296 is turned down here.
        if (value > UINT32_MAX)
            return false;
        code = static_cast<uint32_t>(value);
        // "[1030101]Text" has its bracket at 8, so the text starts at 9. "[12]" is accepted with
        // an empty text, which LoadEzoMsg skips.
        text = entry.substr(close + 1);
        return true;
    } catch (const std::exception&) {
        // One unreadable entry is logged and skipped, so the rest of the range still loads.
        LOG_ERROR("Analyse ezo msg from string table error,id:%u.", id);
        return false;
    }
}

std::string CEzoResourceLoader::ToNarrow(const std::u16string& text) {
    return wideToAnsi(text);
}
