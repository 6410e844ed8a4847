#pragma once

#include <string>

class QRTPWriter;

// The endpoint check's answer from the scan result, a text of '&'-separated name=value pieces
// with URL-encoded names and values ("authmech=Probex&do=login&..."). Each piece is split before
// its parts are decoded, so that an encoded '&' or '=' stays inside its value.
class ScanResultAnswer {
public:
    // Writes the mechanism, then each piece's decoded name and value as a pair of strings. Pieces
    // that begin with "authmech=" (any case), lack a '=' or have nothing before or after the
    // first one are left out, and so is a piece whose decoded name or value holds a NUL, which
    // would shift the pairs of the record. Throws QRTPBufferException when the answer does not fit.
    static void write(QRTPWriter& writer, const std::string& mechanism, const std::string& result);

    // The result with every value replaced by "***" (a piece without a name entirely), for the log.
    static std::string withoutValues(const std::string& result);
};
