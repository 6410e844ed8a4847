// test-label: root
// Which secret files the client library trusts when it answers the service's challenge: files of
// other owners (made with chown, hence root) are refused, and so is a file that someone else could
// have changed or that is reached through a link.
#include "sysint/quillon/LibQNChallenge.h"

#include "fixtures/network/TestNetwork.h"
#include "platform/tls/Crypto.h"
#include "quillon/protocol/HelperMessageTypes.h"
#include "quillon/protocol/HelperSecretFile.h"
#include "quillon/protocol/QRTPMessage.h"
#include "sysint/quillon/LibQNLog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Checks which files libqn_answer_challenge accepts as the source of its secret. answerWith sends
// it a challenge with a fixed nonce and hashes that nonce with known secrets, which turns the
// answer into a string naming the secret used. The table test makes one file per row as root and
// looks for the reason of a refusal in the collected log lines, so the log must be emptied between
// rows. The last test asks as an unprivileged user, to cover files owned by the caller.
constexpr const char* kFileSecret = "QWERTYUIOPASDFGHJKLZ";
// Used as a bare number: chown needs no account behind it, and the expected log text names it as
// uid 65534.
constexpr uid_t kNobody = 65534;

std::mutex logMutex;
std::vector<std::string> logLines;

void collect(int, const char* text, int length) {
    std::lock_guard<std::mutex> guard(logMutex);
    logLines.emplace_back(text, static_cast<size_t>(length));
}

// Returns the first matching line, or an empty string when nothing was refused.
std::string loggedRefusal() {
    std::lock_guard<std::mutex> guard(logMutex);
    for (const std::string& line : logLines) {
        if (line.find("SECRET FILE") != std::string::npos)
            return line;
    }
    return "";
}

// What the library answers for nonce 00..13: "answered with <secret>", "failed", or "answered with
// another secret".
std::string answerWith(const LibQNSettings& settings) {
    uint8_t nonce[HELPER_NONCE_SIZE];
    for (uint32_t index = 0; index < HELPER_NONCE_SIZE; ++index)
        nonce[index] = static_cast<uint8_t>(index);
    const uint8_t digest[16] = {};
    QRTPMessage challenge(HELPER_MSG_CHALLENGE);
    // The order of the fields matters: version, the 16-byte digest, then the nonce.
    challenge.writeInt32(LIBQN_PROTOCOL_VERSION)
        .writeBlob({digest, 16})
        .writeBlob({nonce, HELPER_NONCE_SIZE});
    uint8_t out[64];
    uint32_t length = 0;
    // Every result other than Answered becomes "failed"; the log line tells the reasons apart.
    if (libqn_answer_challenge(challenge.data(), challenge.length(), settings, out, sizeof out, &length) !=
        LibQNChallengeResult::Answered)
        return "failed";
    QRTPMessage answer(out, length);
    QRTPBlob blob;
    answer.readBlob(&blob);
    // The second entry is in none of the files, so an answer made from it would show up by name
    // instead of passing for the file's secret.
    for (const char* secret : {kFileSecret, "ABCDEFGHIJKLMNOPQRST"}) {
        platform::Sha1Digest expected{};
        // The answer is SHA-1 over the nonce followed by the secret's letters alone; the newline
        // that ends the file is not hashed.
        platform::sha1({{nonce, HELPER_NONCE_SIZE}, {secret, HELPER_SECRET_SIZE}}, expected);
        // The length is compared first, so that std::equal cannot read past a shorter blob.
        if (blob.length == expected.size() && std::equal(expected.begin(), expected.end(), blob.data))
            return std::string("answered with ") + secret;
    }
    return "answered with another secret";
}

class LibQNSecretRoot : public ::testing::Test {
public:
    // Public because the lambdas in the table are not members. The mode is set explicitly after
    // writing, so the umask has no say in it.
    std::string secretFile(const std::string& name, uid_t owner, mode_t mode,
                           const std::string& content = std::string(kFileSecret) + "\n") {
        const std::string path = folder + "/" + name;
        std::ofstream(path) << content;
        EXPECT_EQ(chown(path.c_str(), owner, 0), 0);
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }

protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running.
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to give the secret files other owners";
        // AMBREL_ROOT must be set, since a std::string cannot be built from a null pointer.
        folder = std::string(std::getenv("AMBREL_ROOT")) + "/secrets";
        std::filesystem::create_directories(folder);
        // Others may pass through, for the part that runs as another user.
        chmod(std::getenv("AMBREL_ROOT"), 0711);
        // 0711 lets other users reach a file by its name but not list the folder.
        chmod(folder.c_str(), 0711);
        libqn_set_log(collect);
        std::lock_guard<std::mutex> guard(logMutex);
        logLines.clear();
    }
    void TearDown() override { libqn_set_log(nullptr); }

    std::string folder;
};

struct SecretCase {
    const char* name;
    // A plain function pointer, so the lambdas cannot capture anything and get the fixture and
    // folder as arguments.
    std::string (*make)(LibQNSecretRoot& test, const std::string& path);
    const char* answer;
    const char* refusal; // in the log line; "" when nothing is logged
};

TEST_F(LibQNSecretRoot, OnlyARootFileThatNobodyElseCanChangeIsUsed) {
    // Reading by others is accepted (0644), writing is not: 0620 and 0606 each fail through a
    // single write bit. Every row uses its own file name, because all rows share one folder.
    const SecretCase cases[] = {
        {"good", [](LibQNSecretRoot& t, const std::string&) { return t.secretFile("good", 0, 0600); },
         "answered with QWERTYUIOPASDFGHJKLZ", ""},
        {"readable", [](LibQNSecretRoot& t, const std::string&) { return t.secretFile("readable", 0, 0644); },
         "answered with QWERTYUIOPASDFGHJKLZ", ""},
        {"missing", [](LibQNSecretRoot&, const std::string& path) { return path + "/missing"; }, "failed",
         "missing"},
        {"wrong owner",
         [](LibQNSecretRoot& t, const std::string&) { return t.secretFile("nobody", kNobody, 0600); },
         "failed", "owned by uid 65534"},
        {"group-writable",
         [](LibQNSecretRoot& t, const std::string&) { return t.secretFile("group", 0, 0620); }, "failed",
         "writable by group or others"},
        {"others-writable",
         [](LibQNSecretRoot& t, const std::string&) { return t.secretFile("others", 0, 0606); }, "failed",
         "writable by group or others"},
        {"symbolic link",
         [](LibQNSecretRoot& t, const std::string& path) {
             // The target would be accepted by itself, so the link alone causes the refusal.
             symlink(t.secretFile("target", 0, 0600).c_str(), (path + "/link").c_str());
             return path + "/link";
         },
         "failed", "a symbolic link"},
        {"folder",
         [](LibQNSecretRoot&, const std::string& path) {
             std::filesystem::create_directory(path + "/folder");
             return path + "/folder";
         },
         "failed", "not a regular file"},
        {"fifo",
         [](LibQNSecretRoot&, const std::string& path) {
             // Opening a fifo for reading normally blocks until a writer comes, so this row also
             // shows that the check returns.
             mkfifo((path + "/fifo").c_str(), 0600);
             return path + "/fifo";
         },
         "failed", "not a regular file"},
        {"not a secret",
         [](LibQNSecretRoot& t, const std::string&) { return t.secretFile("short", 0, 0600, "SHORT\n"); },
         "failed", "does not hold 20 letters"},
    };
    for (const SecretCase& item : cases) {
        {
            std::lock_guard<std::mutex> guard(logMutex);
            logLines.clear();
        }
        LibQNSettings settings;
        // The file is made only now, after the log was cleared for this row.
        settings.secretFile = item.make(*this, folder);
        EXPECT_EQ(answerWith(settings), item.answer) << item.name;
        const std::string logged = loggedRefusal();
        if (*item.refusal == '\0')
            EXPECT_EQ(logged, "") << item.name;
        else
            EXPECT_NE(logged.find(std::string("NOT USED: ") + item.refusal), std::string::npos)
                << item.name << ": " << logged;
    }
}

TEST_F(LibQNSecretRoot, TheCallersOwnFileIsTrustedOnlyWhenTheSettingSaysSo) {
    // Made while still root, since an ordinary user could not give a file to another owner.
    const std::string own = secretFile("own", kNobody, 0600);
    // The outcome travels back as one string and is compared outside, in the test itself.
    const std::string result = testnet::asUnprivileged([&own] {
        LibQNSettings settings;
        settings.secretFile = own;
        const std::string strict = answerWith(settings);
        // Same file and same caller as in the first question; only this setting differs, so it
        // alone turns "failed" into an answer.
        settings.secretOwnedBySelf = true;
        return strict + ", " + answerWith(settings);
    });
    EXPECT_EQ(result, "failed, answered with QWERTYUIOPASDFGHJKLZ");
    // Root's own file is trusted either way.
    LibQNSettings settings;
    settings.secretFile = secretFile("root", 0, 0600);
    settings.secretOwnedBySelf = true;
    EXPECT_EQ(answerWith(settings), "answered with QWERTYUIOPASDFGHJKLZ");
}

} // namespace
