/*
 * Builds the steps of a scripted login, turns them into record payloads and judges the client's
 * answers. The factory functions fill one plain struct, and its kind then decides how text,
 * entries and fields are read. For each step the sender takes recordType() and payload(), waits
 * for a record of answerType() and hands its strings to accepts().
 */
#include "testap/login/ApLoginStep.h"

#include "base/text/StringUtilities.h"
#include "testap/record/ApRecord.h"

#include <algorithm>

namespace testap {

namespace {

// Leaves preselected at 0 and expectMechanism empty; a factory that needs another value sets it
// afterwards.
ApLoginStep made(ApLoginStep::Kind kind, const std::string& text, const NameValues& entries,
                 const std::vector<SsoField>& fields, const NameValues& expect) {
    ApLoginStep step;
    step.kind = kind;
    step.text = text;
    step.entries = entries;
    step.fields = fields;
    step.expect = expect;
    return step;
}

} // namespace

ApLoginStep ApLoginStep::form(const NameValues& mechanisms, const NameValues& expect, uint8_t preselected) {
    ApLoginStep step = made(Kind::Form, "", mechanisms, {}, expect);
    step.preselected = preselected;
    return step;
}

ApLoginStep ApLoginStep::challenge(const std::string& mechanism, const NameValues& pairs,
                                   const NameValues& expect) {
    return made(Kind::Challenge, mechanism, pairs, {}, expect);
}

ApLoginStep ApLoginStep::secureMatrix(const NameValues& pairs, const NameValues& expect) {
    // The "whoiam" pair goes first and the caller's pairs follow in their order.
    NameValues all{{"whoiam", "SECUREMATRIX"}};
    all.insert(all.end(), pairs.begin(), pairs.end());
    return challenge("securematrix", all, expect);
}

ApLoginStep ApLoginStep::endpointCheck(const std::string& challengeText, const std::string& policy,
                                       const std::string& target, const std::string& program,
                                       const NameValues& expect) {
    ApLoginStep step = challenge("probex",
                                 {{"serverchallenge", challengeText},
                                  {"serverpolicy", policy},
                                  {"target", target},
                                  {"probexwindows", program}},
                                 expect);
    // Unlike the other factories, this one also ties the answer to its mechanism, so an answer
    // naming another one fails even if its pairs match.
    step.expectMechanism = "probex";
    return step;
}

ApLoginStep ApLoginStep::singleSignOn(const std::string& title, const std::vector<SsoField>& fields,
                                      const NameValues& expect) {
    return made(Kind::SingleSignOn, title, {}, fields, expect);
}

uint8_t ApLoginStep::recordType() const {
    switch (kind) {
    case Kind::Form:
        return record::kAuthRequest;
    case Kind::Challenge:
        return record::kAuthChallenge;
    case Kind::SingleSignOn:
        break;
    }
    // Sign-on leaves the switch and returns here, which gives the function a result on every path.
    return record::kSsoRequest;
}

uint8_t ApLoginStep::answerType() const {
    // Forms and challenges are both answered with a challenge record, so the type alone does not
    // tell which of the two was answered.
    return kind == Kind::SingleSignOn ? record::kSsoResponse : record::kAuthChallenge;
}

std::vector<uint8_t> ApLoginStep::payload() const {
    switch (kind) {
    case Kind::Form:
        return authRequestPayload(preselected, entries);
    case Kind::Challenge:
        return authChallengePayload(text, entries);
    case Kind::SingleSignOn:
        break;
    }
    return ssoRequestPayload(text, fields);
}

// Passes when every expected pair is found, in any order and among any others. An empty expect
// list therefore accepts any pairs.
bool ApLoginStep::accepts(const std::vector<std::string>& answer) const {
    size_t first = 0;
    if (kind != Kind::SingleSignOn) {
        // An answer without strings has no mechanism to name and fails, even when any mechanism
        // would do.
        if (answer.empty() || (!expectMechanism.empty() && compareNoCase(answer[0], expectMechanism) != 0))
            return false;
        first = 1;
    }
    NameValues pairs;
    // A last name without a value is dropped: "local.password", "username", "user1", "password"
    // gives the single pair username = user1.
    for (size_t i = first; i + 1 < answer.size(); i += 2)
        pairs.emplace_back(answer[i], answer[i + 1]);
    return std::all_of(expect.begin(), expect.end(), [&](const auto& wanted) {
        // Names and values must match exactly, case included; only the mechanism is compared
        // without case.
        return std::find(pairs.begin(), pairs.end(), wanted) != pairs.end();
    });
}

} // namespace testap
