/*
 * Turns a received byte record into a challenge with usable defaults. read takes the mechanism,
 * then loops over the pairs until the data ends or the reader throws, and afterwards corrects the
 * table count and the case flag, so callers see only 3 or 4 and "0" or "1".
 */
#include "app/smx/SmxChallenge.h"

#include "base/log/Logger.h"
#include "base/text/StringUtilities.h"
#include "qrtp/record/QRTPBufferException.h"
#include "qrtp/record/QRTPReader.h"

#include <cstdlib>

namespace {

std::string latin1(const std::string& utf8) {
    std::string out;
    utf8ToLatin1(utf8.c_str(), out);
    return out;
}

} // namespace

SmxChallenge SmxChallenge::read(const uint8_t* data, int length) {
    SmxChallenge challenge;
    std::string tablesText = "4";
    // A negative length is treated as an empty record.
    QRTPReader reader(data, length < 0 ? 0 : length);
    try {
        challenge.mechanism = latin1(reader.readString());
        while (!reader.atEnd()) {
            const std::string name = reader.readString();
            // Both halves of a pair are read before a field is assigned, so a pair cut off in its
            // value throws and leaves the field alone. A repeated name overwrites the earlier
            // value.
            const std::string value = latin1(reader.readString());
            if (compareNoCase(name, "seed") == 0)
                challenge.seed = value;
            else if (compareNoCase(name, "do") == 0)
                challenge.step = value;
            else if (compareNoCase(name, "conftype") == 0)
                tablesText = value;
            else if (compareNoCase(name, "username") == 0)
                challenge.userName = value;
            else if (compareNoCase(name, "charCheck") == 0)
                challenge.caseFlag = value;
            else if (compareNoCase(name, "receiptnumber") == 0)
                challenge.receiptNumber = std::atoll(value.c_str());
            else if (compareNoCase(name, "message") == 0)
                challenge.message = value;
        }
    } catch (const QRTPBufferException&) {
        // Keeps what the complete pairs gave.
    }
    // Stays outside the try block so that it also runs after a truncated record. atoi gives 0 for
    // text without a leading number, so "abc" ends up as 4.
    challenge.tables = std::atoi(tablesText.c_str());
    if (challenge.tables != 3 && challenge.tables != 4) {
        LOG_ERROR("Invalid Secure Matrix table num %d, correct it to 4", challenge.tables);
        challenge.tables = 4;
    }
    if (challenge.caseFlag != "0" && challenge.caseFlag != "1") {
        LOG_ERROR("Invalid case sensitive value %s, correct it to 1", challenge.caseFlag.c_str());
        challenge.caseFlag = "1";
    }
    return challenge;
}
