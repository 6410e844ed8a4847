#pragma once

#include "testap/login/ApLoginStep.h"

#include <optional>
#include <string>
#include <vector>

namespace testap {

// The login steps of a SecureMatrix user from "USER,SEED,TABLES,CASEFLAG,HASH": the form offering
// "local.THSMX", then the SecureMatrix challenge (receipt number 7), passed only by an answer that
// carries HASH as "hashedpwd" with the challenge's receipt number and number of tables. testap
// does not compute the matrix: the test gives the hash it expects. None for a malformed text.
std::optional<std::vector<ApLoginStep>> secureMatrixLogin(const std::string& spec);

} // namespace testap
