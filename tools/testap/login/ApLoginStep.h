#pragma once

#include "testap/record/ApRecords.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testap {

// One step of a scripted login on a request's channel: a login form (AUTH_REQUEST 3), a challenge
// (AUTH_CHALLENGE 4) or a single-sign-on request (SSO_REQUEST 10), and what the client's answer
// (AUTH_CHALLENGE 4, or SSO_RESPONSE 11 to a sign-on request) must carry to pass.
struct ApLoginStep {
    enum class Kind { Form, Challenge, SingleSignOn };

    Kind kind = Kind::Form;
    uint8_t preselected = 0;      // form: the entry chosen at first
    std::string text;             // challenge: the mechanism; sign-on: the title
    NameValues entries;           // form: mechanism id and label; challenge: name and value
    std::vector<SsoField> fields; // sign-on
    // The answer's mechanism (its first string, case ignored; "" takes any) and the name/value
    // pairs that must be among the pairs after it. A sign-on answer has no mechanism: its pairs
    // start at once.
    std::string expectMechanism;
    NameValues expect;

    static ApLoginStep form(const NameValues& mechanisms, const NameValues& expect = {},
                            uint8_t preselected = 0);
    static ApLoginStep challenge(const std::string& mechanism, const NameValues& pairs,
                                 const NameValues& expect = {});
    // A challenge the client answers in its SecureMatrix dialog ("whoiam" = "SECUREMATRIX").
    static ApLoginStep secureMatrix(const NameValues& pairs = {}, const NameValues& expect = {});
    // The endpoint check: mechanism "probex" with the items the client hands its checker.
    static ApLoginStep endpointCheck(const std::string& challenge, const std::string& policy,
                                     const std::string& target, const std::string& program,
                                     const NameValues& expect = {});
    static ApLoginStep singleSignOn(const std::string& title, const std::vector<SsoField>& fields,
                                    const NameValues& expect = {});

    // The record the Access Point sends, and the type of the answer it waits for.
    uint8_t recordType() const;
    uint8_t answerType() const;
    std::vector<uint8_t> payload() const;
    // The verdict on the strings of an answer that was not cancelled.
    bool accepts(const std::vector<std::string>& answer) const;
};

} // namespace testap
