#pragma once

#include <cstdint>
#include <string>

// A mechanism's challenge after the login: the mechanism, then pairs (name, value). "challenge"
// and "replyMsg" give the text shown ("replyMsg" ends the reading), "username" the user name of
// the answer; names compare without case. Values stay UTF-8 as received. A truncated last pair is
// dropped.
class ChallengeRecord {
public:
    ChallengeRecord(const uint8_t* data, int length);

    const std::string& mechanism() const { return mechanismName; }
    const std::string& challenge() const { return challengeText; }
    const std::string& userName() const { return user; }

private:
    std::string mechanismName;
    std::string challengeText;
    std::string user;
};
