/*
 * Answers the service's challenge, proving knowledge of the shared secret without sending it. The
 * frame is parsed into version, digest and nonce, the version is compared, the lengths are
 * checked, and SHA-1 over nonce and secret goes into a response frame. Secret and answer are wiped
 * from their local buffers after use. Each failure is logged and ends in Failed, another version
 * in Upgrade.
 */
#include "sysint/quillon/LibQNChallenge.h"

#include "platform/files/SecureWipe.h"
#include "platform/tls/Crypto.h"
#include "quillon/protocol/HelperMessageTypes.h"
#include "quillon/protocol/HelperSecretFile.h"
#include "quillon/protocol/QRTPMessage.h"
#include "quillon/protocol/QRTPMessageException.h"
#include "sysint/quillon/LibQNLog.h"

namespace {

constexpr uint32_t kDigestSize = 16;

// A file that anyone but root (or, in tests, this user) could have written is not used: whoever
// wrote it would learn the answers this library gives.
bool loadSecret(const LibQNSettings& settings, uint8_t secret[HELPER_SECRET_SIZE]) {
    const std::string path = helper_secret_file_path(settings.secretFile);
    // Without the file there is no answer: the service makes it at its first start.
    std::string why = "missing";
    const int found = helper_util_read_secret_file(
        path, settings.secretOwnedBySelf ? HelperSecretOwner::RootOrSelf : HelperSecretOwner::Root, secret,
        &why);
    // Only 1 counts as loaded; after any other result the secret buffer must not be used.
    if (found != 1)
        libqn_log(1, "[LibQN] SECRET FILE %s NOT USED: %s", path.c_str(), why.c_str());
    return found == 1;
}

bool computeAnswer(const uint8_t* nonce, const LibQNSettings& settings, platform::Sha1Digest& answer) {
    uint8_t secret[HELPER_SECRET_SIZE];
    // The && keeps the hash from running over a secret that was not loaded. The nonce goes first,
    // as the order of the parts changes the digest.
    const bool made = loadSecret(settings, secret) &&
                      platform::sha1({{nonce, HELPER_NONCE_SIZE}, {secret, HELPER_SECRET_SIZE}}, answer);
    // Runs whether or not the answer was made, since a failed attempt could have left secret bytes
    // in the buffer too.
    platform::secureWipe(secret, sizeof secret);
    if (!made)
        libqn_log(1, "[LibQN] FAILED TO CALCULATE RESPONSE");
    return made;
}

} // namespace

LibQNChallengeResult libqn_answer_challenge(const uint8_t* frame, uint32_t length,
                                            const LibQNSettings& settings, uint8_t* out, uint32_t capacity,
                                            uint32_t* outLength) {
    uint32_t version = 0;
    QRTPBlob digest;
    QRTPBlob nonce;
    try {
        QRTPMessage challenge(frame, length);
        if (challenge.type() != HELPER_MSG_CHALLENGE) {
            libqn_log(1, "[LibQN] UNEXPECTED QRTP MESSAGE");
            return LibQNChallengeResult::Failed;
        }
        challenge.readInt32(&version);
        challenge.readBlob(&digest);
        challenge.readBlob(&nonce);
    } catch (const QRTPMessageException&) {
        libqn_log(1, "[LibQN] RECEIVED INVALID QRTP MESSAGE");
        return LibQNChallengeResult::Failed;
    }
    // Compared before the blob lengths, so a service of another version with other sizes yields
    // Upgrade and not Failed; a frame that cannot be parsed has already returned Failed.
    if (version != LIBQN_PROTOCOL_VERSION) {
        libqn_log(1, "[LibQN] CLIENT: INCOMPATIBLE VERSION OF QUILLON (UPGRADE)");
        return LibQNChallengeResult::Upgrade;
    }
    // The hash reads exactly 20 nonce bytes: a shorter blob would have it read past the frame.
    if (digest.length != kDigestSize || nonce.length != HELPER_NONCE_SIZE) {
        libqn_log(1, "[LibQN] RECEIVED INVALID QRTP MESSAGE");
        return LibQNChallengeResult::Failed;
    }
    platform::Sha1Digest answer{};
    // Stays false when the secret, the hash or the codec fails, so those cases share the wipe and
    // the error path below.
    bool written = false;
    if (computeAnswer(nonce.data, settings, answer)) {
        try {
            QRTPMessage response(HELPER_MSG_CHALLENGE_RESPONSE, out, capacity);
            // The length is stored only once the blob was accepted, so *outLength has meaning only
            // with Answered.
            response.writeBlob(QRTPBlob{answer.data(), static_cast<uint32_t>(answer.size())});
            *outLength = response.length();
            written = true;
        } catch (const QRTPMessageException&) {
            libqn_log(1, "[LibQN] FAILED TO CREATE MESSAGE");
        }
    }
    platform::secureWipe(answer.data(), answer.size());
    if (!written) {
        libqn_log(1, "[LibQN] COULD NOT SEND RESPONSE TO CHALLENGE");
        return LibQNChallengeResult::Failed;
    }
    return LibQNChallengeResult::Answered;
}
