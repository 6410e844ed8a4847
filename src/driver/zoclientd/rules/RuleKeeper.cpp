/*
 * Compares the core's control state with the rules at each settle and applies, refreshes or
 * removes them to match. The state is read once per call, so a whole pass acts on one snapshot.
 * The flag kept from the last pass turns a lost control into a single callback.
 */
#include "driver/zoclientd/rules/RuleKeeper.h"

#include <syslog.h>

namespace zoclientd {

RuleKeeper::RuleKeeper(std::function<CoreControlState()> state, RedirectionRules& rules,
                       std::function<void()> controlEnded)
    : state(std::move(state)), rules(rules), controlEnded(std::move(controlEnded)) {}

void RuleKeeper::settle() {
    const CoreControlState now = state();
    if (!now.controlled) {
        if (rules.present())
            syslog(LOG_INFO, "uncontrolled: redirection removed");
        rules.remove();
        failing = false;
        if (controlled)
            controlEnded();
        controlled = false;
        return;
    }
    controlled = true;
    // The list in applied outlives a removal, so it proves nothing unless the rules are still
    // present.
    if (rules.present() && now.exceptions == applied) {
        rules.keepGuardArmed();
        return;
    }
    const bool wasPresent = rules.present();
    // Without it, connections relayed when the rules go would never learn their end.
    if (!wasPresent)
        translations.hold();
    if (!rules.apply(now.exceptions)) {
        // Traffic then passes as with an idle driver; said once, tried again at each request.
        if (!failing)
            syslog(LOG_ERR, "controlled, but the redirection rules could not be set: traffic passes");
        failing = true;
        return;
    }
    failing = false;
    // Recorded only after success, so that a refused change still differs at the next settle and
    // is tried again.
    applied = now.exceptions;
    if (!wasPresent)
        syslog(LOG_INFO, "controlled: redirection in place with %zu exception ranges", applied.size());
}

void RuleKeeper::daemonEnds() {
    if (!controlled || !rules.present())
        return;
    rules.leaveGuard();
    syslog(LOG_INFO, "ending while controlled: the guard stays armed until the next daemon takes over");
}

} // namespace zoclientd
