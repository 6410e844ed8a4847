#pragma once

// Keeps the redirection rules in step with the core: present with the core's exceptions while a
// controller holds it, gone otherwise. The core goes uncontrolled on its own (10 s without a
// request), so while rules are present the server calls settle at least every kWatchMs. Before the
// rules first catch anything, the translation of what they catch is made to outlive them.

#include "driver/zoclientd/control/CoreControlState.h"
#include "driver/zoclientd/rules/RedirectionRules.h"
#include "driver/zoclientd/rules/TranslationKeeper.h"

#include <functional>

namespace zoclientd {

class RuleKeeper {
public:
    // A controller asks at least once a second, so a check as often costs no extra wake-ups
    // worth counting and bounds how long rules outlive the control.
    static constexpr int kWatchMs = 1000;

    // controlEnded is called once each time a control ends, after the rules went: what the daemon
    // keeps for the controlled traffic (its datagram flows) goes with them.
    RuleKeeper(
        std::function<CoreControlState()> state, RedirectionRules& rules,
        std::function<void()> controlEnded = [] {});

    void settle();
    // The daemon ends: a redirection a controller still holds leaves its guard armed behind it, as
    // a killed daemon's does, until the next daemon's control takes over. Called before the
    // controller's handle is closed; settling afterwards takes nothing more away.
    void daemonEnds();
    // Whether the core was controlled when last settled.
    bool isControlled() const { return controlled; }
    // The poll time-out the server should use: kWatchMs while rules are present, else none.
    int watchTimeoutMs() const { return rules.present() ? kWatchMs : -1; }

private:
    const std::function<CoreControlState()> state;
    RedirectionRules& rules;
    const std::function<void()> controlEnded;
    bool controlled = false;
    std::vector<ExceptionRange> applied;
    bool failing = false;
    TranslationKeeper translations;
};

} // namespace zoclientd
