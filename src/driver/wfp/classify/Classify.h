/*
 * Declares the callbacks through which the Windows Filtering Platform asks for a verdict. They
 * return nothing: the answer is written into classifyOut. Connect and accept share one
 * implementation and send and receive another, each pair differing by a direction setting.
 */
#pragma once

// The four classify functions the engine calls: connect and accept see new flows, the transport
// layers every packet.

#include "driver/kshim/wfp/FwpTypes.h"

namespace zoclient::wfp {

// Outgoing flows: an unknown one may have its connect pended or its first packet absorbed until
// the controller answers.
void callout_connect_classify(const kshim::FWPS_INCOMING_VALUES* values,
                              const kshim::FWPS_INCOMING_METADATA_VALUES* metadata, void* layerData,
                              const void* classifyContext, const kshim::FWPS_FILTER* filter,
                              uint64_t flowContext, kshim::FWPS_CLASSIFY_OUT* classifyOut);
// Incoming flows: these are not pended, so an unknown one can be held only when layerData carries
// a packet to keep.
void callout_accept_classify(const kshim::FWPS_INCOMING_VALUES* values,
                             const kshim::FWPS_INCOMING_METADATA_VALUES* metadata, void* layerData,
                             const void* classifyContext, const kshim::FWPS_FILTER* filter,
                             uint64_t flowContext, kshim::FWPS_CLASSIFY_OUT* classifyOut);
// Outgoing packets: absorbed for re-injection when the accepted flow has both rewritten endpoints,
// otherwise permitted.
void callout_send_classify(const kshim::FWPS_INCOMING_VALUES* values,
                           const kshim::FWPS_INCOMING_METADATA_VALUES* metadata, void* layerData,
                           const void* classifyContext, const kshim::FWPS_FILTER* filter,
                           uint64_t flowContext, kshim::FWPS_CLASSIFY_OUT* classifyOut);
// Incoming packets: also records which interface the local address belongs to before any flow
// lookup.
void callout_receive_classify(const kshim::FWPS_INCOMING_VALUES* values,
                              const kshim::FWPS_INCOMING_METADATA_VALUES* metadata, void* layerData,
                              const void* classifyContext, const kshim::FWPS_FILTER* filter,
                              uint64_t flowContext, kshim::FWPS_CLASSIFY_OUT* classifyOut);

} // namespace zoclient::wfp
