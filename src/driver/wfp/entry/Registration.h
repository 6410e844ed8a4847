#pragma once

// The four callouts and their filters: registration with the engine's run-time side, and the
// management objects added in one transaction when the engine runs.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/wfp/FwpTypes.h"

namespace zoclient::wfp {

struct CalloutDefinition {
    kshim::GUID callout_key;
    const kshim::GUID* layer;
    kshim::FWPS_CALLOUT_CLASSIFY_FN classify;
    kshim::GUID filter_key;
};

constexpr int WFP_CALLOUT_COUNT = 4;
// Outbound transport, inbound transport, connect, accept.
extern const CalloutDefinition WFP_CALLOUTS[WFP_CALLOUT_COUNT];

constexpr const char* WFP_CALLOUT_NAME = "Tarnhollow VPN Callout";
constexpr const char* WFP_CALLOUT_DESCRIPTION =
    "Intercepts in-out-Connect-Accept, Callout that manages traffic via the VPN tunnel.";
constexpr const char* WFP_FILTER_NAME = "Tarnhollow VPN Filter";
constexpr const char* WFP_FILTER_DESCRIPTION = "Filter that manages traffic via the VPN tunnel.";

// Registers the four callouts; on a failure those registered are unregistered again.
kshim::NTSTATUS register_callouts(const void* deviceObject);
void unregister_callouts();
// When the engine runs: one session, one transaction adding callouts then filters, aborted on
// any failure. When it does not, nothing is added and the result is success.
kshim::NTSTATUS add_engine_objects();
// Deletes the filters, then the callouts, when a session opens.
void delete_engine_objects();

} // namespace zoclient::wfp
