/*
 * Turns one comma-separated text into a two-step login, a form and then a challenge whose expected
 * answer repeats values from the same text.
 */
#include "testap/login/ApSecureMatrixLogin.h"

#include <sstream>

namespace testap {

std::optional<std::vector<ApLoginStep>> secureMatrixLogin(const std::string& spec) {
    std::vector<std::string> parts;
    std::istringstream in(spec);
    // Fields are split at every comma, so none can contain one. An empty last field yields no
    // part: "u,s,3,0," gives four and is refused.
    for (std::string part; std::getline(in, part, ',');)
        parts.push_back(part);
    // The count is tested first, since the indexes after it need five parts. An empty seed is
    // allowed.
    if (parts.size() != 5 || parts[0].empty() || parts[4].empty() || (parts[2] != "3" && parts[2] != "4") ||
        (parts[3] != "0" && parts[3] != "1"))
        return std::nullopt;
    // One constant feeds both the challenge and the expected answer, so the two cannot drift
    // apart.
    const std::string receipt = "7";
    return std::vector<ApLoginStep>{
        ApLoginStep::form({{"local.THSMX", "SecureMatrix"}}),
        ApLoginStep::secureMatrix({{"seed", parts[1]},
                                   {"username", parts[0]},
                                   {"conftype", parts[2]},
                                   {"charCheck", parts[3]},
                                   {"receiptnumber", receipt},
                                   {"do", "securematrix"}},
                                  {{"do", "securematrix"},
                                   {"username", parts[0]},
                                   {"hashedpwd", parts[4]},
                                   {"receiptnumber", receipt},
                                   {"conftype", parts[2]},
                                   {"whoiam", "SECUREMATRIX"}}),
    };
}

} // namespace testap
