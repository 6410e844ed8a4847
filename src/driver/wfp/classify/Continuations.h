#pragma once

namespace zoclient::wfp {

struct WfpGlobals;
struct FlowRecord;

// Resume an absorbed first packet after the answer, with the lock held: accepted, its clone is
// queued for injection (send for a connect, receive for an accept); otherwise dropped.
void connect_continuation(WfpGlobals* globals, FlowRecord* record);
void accept_continuation(WfpGlobals* globals, FlowRecord* record);

} // namespace zoclient::wfp
