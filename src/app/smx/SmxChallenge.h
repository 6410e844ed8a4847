#pragma once

#include <cstdint>
#include <string>

// A SecureMatrix challenge record: the mechanism, then pairs (name, value) whose values are read as
// Latin-1; names compare without case, others are ignored, a truncated last pair is dropped. The
// number of tables and the case flag are corrected (logged) when the Access Point sent values the
// method does not have.
struct SmxChallenge {
    std::string mechanism;
    std::string step; // "login" or "securematrix"
    std::string seed;
    int tables = 4;
    std::string userName;
    std::string caseFlag = "1";
    long long receiptNumber = 0;
    std::string message;

    static SmxChallenge read(const uint8_t* data, int length);
};
