#pragma once

#include "driver/wfp/core/FlowRecord.h"

#include <cstdint>

namespace zoclient::wfp {

struct WfpGlobals;

// Under the lock: the first holder of that kind on the protocol's flow list whose record matches
// every nonzero field given, either as the application's flow (local, remote, rewritten source,
// rewritten destination) or as the listener's replies (reply local, reply remote, restored source,
// restored destination). A match moves the record's idle deadline.
Holder* find_flow_record(WfpGlobals* globals, uint8_t protocol, HolderKind kind, const FlowEndpoint& local,
                         const FlowEndpoint& remote, const FlowEndpoint& rewrittenSource = {},
                         const FlowEndpoint& rewrittenDestination = {});

} // namespace zoclient::wfp
