// The elevation step of the start-up: who is relaunched elevated, with which arguments, and what
// follows the attempt.
#include "app/startup/ElevationDecision.h"
#include "fixtures/log/RecordedLogLines.h"

#include <gtest/gtest.h>

namespace {

using platform::ElevationType;

// Two of the arguments contain a space, so a relaunch that joined and split them again would fail
// the comparison.
const std::vector<std::string> kArguments{"/usr/bin/ambrel", "qrtp://ap/my office", "-log-file",
                                          "/home/a b/log.txt"};

// Fills in both answers, as if the two queries had succeeded. A test for a failed query leaves the
// field empty and sets its error text instead.
ElevationIdentity identity(bool elevated, ElevationType type) {
    ElevationIdentity result;
    result.elevated = elevated;
    result.type = type;
    return result;
}

TEST(Elevation, OnlyALimitedAdministratorIsRelaunched) {
    struct Case {
        ElevationIdentity identity;
        FirstPassSwitches switches;
        bool relaunch;
    };
    // A relaunch needs three things together: not elevated, the Limited type, and neither switch
    // set. The rows after the first each break at least one of them.
    const Case cases[] = {
        {identity(false, ElevationType::Limited), {}, true},
        {identity(false, ElevationType::Limited), {true, false, false}, false}, // -launcher
        {identity(false, ElevationType::Limited), {false, true, false}, false}, // -noelevate
        {identity(false, ElevationType::Default), {}, false},
        {identity(false, ElevationType::Full), {}, false},
        {identity(true, ElevationType::Full), {}, false},
        {identity(true, ElevationType::Default), {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(elevatedRelaunch(c.identity, c.switches, kArguments).has_value(), c.relaunch);
}

TEST(Elevation, TheCopyGetsEveryArgumentWholeAndThenNoElevate) {
    // The program's path is dropped and "-noelevate" comes last. It is what stops the copy from
    // relaunching itself again, because the first pass sets the switch that makes
    // elevatedRelaunch() return nothing.
    const auto relaunch = elevatedRelaunch(identity(false, ElevationType::Limited), {}, kArguments);
    ASSERT_TRUE(relaunch.has_value());
    EXPECT_EQ(*relaunch, (std::vector<std::string>{"qrtp://ap/my office", "-log-file", "/home/a b/log.txt",
                                                   "-noelevate"}));
    EXPECT_EQ(*elevatedRelaunch(identity(false, ElevationType::Limited), {}, {"/usr/bin/ambrel"}),
              (std::vector<std::string>{"-noelevate"}));
}

TEST(Elevation, FailedQueriesAreLoggedAndNothingIsRelaunched) {
    RecordedLogLines log;
    // Neither query has an answer here. The missing status is reported first and already rules out
    // a relaunch.
    ElevationIdentity unknown;
    unknown.elevatedError = "no token";
    EXPECT_FALSE(elevatedRelaunch(unknown, {}, kArguments));
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "Failed to get current instance elevated status. Details:no token"));
    ElevationIdentity untyped;
    // The status has to be known for the type to be looked at.
    untyped.elevated = false;
    untyped.typeError = "no type";
    EXPECT_FALSE(elevatedRelaunch(untyped, {}, kArguments));
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "Failed to get current instance elevate type. Details:no type"));
    EXPECT_FALSE(elevatedRelaunch(identity(true, ElevationType::Default), {}, kArguments));
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "Running elevated: as root, with every right on this system"));
}

// What the platform reports for a process with this token.
ElevationIdentity identityOfToken(const platform::ProcessToken& token) {
    // The override replaces the identity for the whole process, so it is removed again once the
    // values are copied into own. Left in place, it would answer the queries of later tests too.
    platform::IdentityOverride identity;
    identity.token = token;
    platform::setIdentityOverride(identity);
    const ElevationIdentity own = currentElevationIdentity();
    platform::clearIdentityOverride();
    return own;
}

TEST(Elevation, RootCountsAsElevated) {
    const ElevationIdentity own =
        identityOfToken({0, true, ElevationType::Default, platform::kHighIntegrity});
    EXPECT_EQ(own.elevated, std::optional<bool>(true));
    // Being elevated is enough to rule out the relaunch, whatever the type.
    EXPECT_FALSE(elevatedRelaunch(own, {}, kArguments));
}

TEST(Elevation, ADesktopUserIsReadFromThePlatform) {
    const ElevationIdentity own =
        identityOfToken({1000, false, ElevationType::Limited, platform::kMediumIntegrity});
    // Together with the type below, this is the one combination that elevatedRelaunch() acts on.
    EXPECT_EQ(own.elevated, std::optional<bool>(false));
    EXPECT_EQ(own.type, std::optional<ElevationType>(ElevationType::Limited));
}

TEST(Elevation, OnlyAnOrdinaryFailureToRelaunchLetsStartUpGoOn) {
    RecordedLogLines log;
    // True means that this copy ends. It does so when the new one runs and when the user declined,
    // which is error 1223; with another error, such as 2, it logs the details and goes on without
    // elevation.
    EXPECT_TRUE(relaunchEndsStartup(true, 0, ""));
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "[Current] New instance running, I quit. [pid:"));
    EXPECT_TRUE(relaunchEndsStartup(false, 1223, "cancelled"));
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "User does not want to launch in elevated mode, quit"));
    EXPECT_FALSE(relaunchEndsStartup(false, 2, "The system cannot find the file specified."));
    EXPECT_TRUE(
        log.has(LOG_LEVEL_ERROR, "Failed to relaunch. Details:The system cannot find the file specified."));
}

} // namespace
