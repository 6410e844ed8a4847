/*
 * Rewrites a scan result as pairs of strings in a record, and makes a copy with hidden values for
 * the log. Both go through the text with forEachPiece but differ on odd pieces: write leaves out
 * what it cannot use, while withoutValues keeps the separators and masks the rest, so the log
 * still shows the shape of the result. Only write decodes, and its decoded copies live no longer
 * than one piece.
 */
#include "session/challenge/ScanResultAnswer.h"

#include "base/text/StringUtilities.h"
#include "platform/files/SecureWipe.h"
#include "qrtp/record/QRTPWriter.h"

#include <string_view>
#include <utility>

namespace {

constexpr char kMechanismItem[] = "authmech=";
constexpr char kHidden[] = "***";

// Calls visit(piece) for each '&'-separated piece of the text, empty ones included.
template <typename Visit> void forEachPiece(std::string_view text, Visit visit) {
    // "a&&b" gives "a", "" and "b"; an empty text gives one empty piece.
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('&', start);
        visit(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return;
        start = end + 1;
    }
}

// The position of the '=' that splits a usable piece, or npos.
size_t splitPosition(std::string_view piece) {
    const size_t equals = piece.find('=');
    // Only the first '=' splits: "a=b=c" gives 1, so the value is "b=c". "=b", "a" and "a=" all
    // give npos.
    if (equals == 0 || equals == std::string_view::npos || equals + 1 == piece.size())
        return std::string_view::npos;
    return equals;
}

// A decoded copy that is wiped when it goes.
class DecodedText {
public:
    explicit DecodedText(std::string_view encoded) : text(encoded) { urlDecode(text); }
    ~DecodedText() { platform::secureWipe(text); }
    DecodedText(const DecodedText&) = delete;
    DecodedText& operator=(const DecodedText&) = delete;

    const std::string& get() const { return text; }
    bool holdsNul() const { return text.find('\0') != std::string::npos; }

private:
    std::string text;
};

} // namespace

void ScanResultAnswer::write(QRTPWriter& writer, const std::string& mechanism, const std::string& result) {
    writer.writeString(mechanism, true);
    forEachPiece(result, [&writer](std::string_view piece) {
        // sizeof counts the closing NUL, hence the minus 1. The piece is dropped because the
        // mechanism has already been written from the parameter.
        if (startsWithNoCase(std::string(piece.substr(0, sizeof kMechanismItem - 1)), kMechanismItem))
            return;
        const size_t equals = splitPosition(piece);
        if (equals == std::string_view::npos)
            return;
        const DecodedText name(piece.substr(0, equals));
        const DecodedText value(piece.substr(equals + 1));
        // Both parts are checked before either is written, so a dropped piece cannot leave a name
        // without its value.
        if (name.holdsNul() || value.holdsNul())
            return;
        writer.writeString(name.get(), true);
        writer.writeString(value.get(), true);
    });
}

std::string ScanResultAnswer::withoutValues(const std::string& result) {
    std::string shown;
    bool first = true;
    forEachPiece(result, [&shown, &first](std::string_view piece) {
        // exchange returns the old flag, so every piece but the first gets a separator, empty ones
        // too: "a=1&&b" becomes "a=***&&***".
        if (!std::exchange(first, false))
            shown += '&';
        const size_t equals = piece.find('=');
        if (piece.empty())
            return;
        // Without a name in front of a '=', the whole text could be a value, so none of it is
        // shown.
        if (equals == 0 || equals == std::string_view::npos)
            shown += kHidden;
        else
            shown.append(piece.substr(0, equals)).append("=").append(kHidden);
    });
    return shown;
}
