/*
 * Reads a mechanism name and then pairs of name and value, keeping the texts the challenge dialog
 * needs.
 */
#include "app/dialogs/login/ChallengeRecord.h"

#include "base/text/StringUtilities.h"
#include "qrtp/record/QRTPBufferException.h"
#include "qrtp/record/QRTPReader.h"

ChallengeRecord::ChallengeRecord(const uint8_t* data, int length) {
    QRTPReader reader(data, length < 0 ? 0 : length);
    try {
        mechanismName = reader.readString();
        while (!reader.atEnd()) {
            const std::string name = reader.readString();
            const std::string value = reader.readString();
            // This text replaces that of an earlier "challenge" pair, and a "username" pair after
            // it is not read.
            if (compareNoCase(name, "replyMsg") == 0) {
                challengeText = value;
                break;
            }
            // Without "replyMsg" the last "challenge" pair wins, as each one overwrites the text
            // before it.
            if (compareNoCase(name, "challenge") == 0)
                challengeText = value;
            else if (compareNoCase(name, "username") == 0)
                user = value;
        }
    } catch (const QRTPBufferException&) {
        // Keeps what the complete pairs gave.
    }
}
