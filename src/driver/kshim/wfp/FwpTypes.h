#pragma once

// The filtering engine's types as a callout driver names them: keys, layers, actions, the values
// and metadata a classification carries, and what a callout writes back. Incoming values are
// given as named fields rather than the kernel's per-layer index arrays; the values are the same.

#include "driver/kshim/base/KernelTypes.h"

#include <compare>
#include <cstdint>

namespace kshim {

struct GUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};

    auto operator<=>(const GUID&) const = default;
};

enum FWPS_BUILTIN_LAYERS : uint16_t {
    FWPS_LAYER_OUTBOUND_TRANSPORT_V4 = 12,
    FWPS_LAYER_INBOUND_TRANSPORT_V4 = 10,
    FWPS_LAYER_ALE_AUTH_CONNECT_V4 = 48,
    FWPS_LAYER_ALE_AUTH_RECV_ACCEPT_V4 = 44,
};

// The management layer keys of those four layers.
extern const GUID FWPM_LAYER_OUTBOUND_TRANSPORT_V4;
extern const GUID FWPM_LAYER_INBOUND_TRANSPORT_V4;
extern const GUID FWPM_LAYER_ALE_AUTH_CONNECT_V4;
extern const GUID FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4;

using FWP_ACTION_TYPE = uint32_t;
constexpr FWP_ACTION_TYPE FWP_ACTION_BLOCK = 0x1001;
constexpr FWP_ACTION_TYPE FWP_ACTION_PERMIT = 0x1002;
constexpr FWP_ACTION_TYPE FWP_ACTION_CALLOUT_TERMINATING = 0x5003;
constexpr FWP_ACTION_TYPE FWP_ACTION_CONTINUE = 0x2006;

// Incoming flags.
constexpr uint32_t FWP_CONDITION_FLAG_IS_REAUTHORIZE = 0x4;
constexpr uint32_t FWP_CONDITION_FLAG_REQUIRES_ALE_CLASSIFY = 0x100;

enum NL_ADDRESS_TYPE : uint32_t {
    NlatUnspecified = 0,
    NlatUnicast = 1,
    NlatAnycast = 2,
    NlatMulticast = 3,
    NlatBroadcast = 4,
    NlatInvalid = 5,
};

// The fields of one classification at an IPv4 layer, addresses and ports in host order.
struct FWPS_INCOMING_VALUES {
    uint16_t layerId = 0;
    uint8_t protocol = 0;
    uint32_t localAddress = 0;
    uint16_t localPort = 0;
    uint32_t remoteAddress = 0;
    uint16_t remotePort = 0;
    NL_ADDRESS_TYPE localAddressType = NlatUnicast;
    uint32_t flags = 0;
    uint32_t interfaceIndex = 0;
    uint32_t subInterfaceIndex = 0;
};

// Which metadata fields are present.
constexpr uint32_t FWPS_METADATA_FIELD_FLOW_HANDLE = 0x00000002;
constexpr uint32_t FWPS_METADATA_FIELD_IP_HEADER_SIZE = 0x00000004;
constexpr uint32_t FWPS_METADATA_FIELD_PROCESS_ID = 0x00000020;
constexpr uint32_t FWPS_METADATA_FIELD_TRANSPORT_HEADER_SIZE = 0x00000400;
constexpr uint32_t FWPS_METADATA_FIELD_COMPARTMENT_ID = 0x00000800;
constexpr uint32_t FWPS_METADATA_FIELD_COMPLETION_HANDLE = 0x00004000;

struct FWPS_INCOMING_METADATA_VALUES {
    uint32_t currentMetadataValues = 0;
    uint64_t processId = 0;
    uint64_t flowHandle = 0;
    uint32_t compartmentId = 0;
    uint32_t ipHeaderSize = 0;
    uint32_t transportHeaderSize = 0;
    HANDLE completionHandle = 0;
};

constexpr uint32_t FWPS_RIGHT_ACTION_WRITE = 0x1;
constexpr uint32_t FWPS_CLASSIFY_OUT_FLAG_ABSORB = 0x1;

struct FWPS_CLASSIFY_OUT {
    FWP_ACTION_TYPE actionType = FWP_ACTION_CONTINUE;
    uint64_t outContext = 0;
    uint64_t filterId = 0;
    uint32_t rights = FWPS_RIGHT_ACTION_WRITE;
    uint32_t flags = 0;
};

constexpr uint32_t FWPS_FILTER_FLAG_CLEAR_ACTION_RIGHT = 0x1;

struct FWPS_FILTER {
    uint64_t filterId = 0;
    uint32_t flags = 0;
};

class NetBufferList;
using FWPS_CALLOUT_CLASSIFY_FN = void (*)(const FWPS_INCOMING_VALUES* values,
                                          const FWPS_INCOMING_METADATA_VALUES* metadata, void* layerData,
                                          const void* classifyContext, const FWPS_FILTER* filter,
                                          uint64_t flowContext, FWPS_CLASSIFY_OUT* classifyOut);
enum FWPS_CALLOUT_NOTIFY_TYPE { FWPS_CALLOUT_NOTIFY_ADD_FILTER = 0, FWPS_CALLOUT_NOTIFY_DELETE_FILTER = 1 };
using FWPS_CALLOUT_NOTIFY_FN = NTSTATUS (*)(FWPS_CALLOUT_NOTIFY_TYPE type, const GUID* filterKey,
                                            FWPS_FILTER* filter);
using FWPS_CALLOUT_FLOW_DELETE_NOTIFY_FN = void (*)(uint16_t layerId, uint32_t calloutId,
                                                    uint64_t flowContext);

// The run-time half of a callout, registered with the device that owns it.
struct FWPS_CALLOUT {
    GUID calloutKey;
    uint32_t flags = 0;
    FWPS_CALLOUT_CLASSIFY_FN classifyFn = nullptr;
    FWPS_CALLOUT_NOTIFY_FN notifyFn = nullptr;
    FWPS_CALLOUT_FLOW_DELETE_NOTIFY_FN flowDeleteFn = nullptr;
};

struct FWPM_DISPLAY_DATA {
    const char* name = nullptr;
    const char* description = nullptr;
};

// The management halves, added inside an engine session.
struct FWPM_CALLOUT {
    GUID calloutKey;
    FWPM_DISPLAY_DATA displayData;
    GUID applicableLayer;
};

struct FWPM_FILTER {
    GUID filterKey;
    FWPM_DISPLAY_DATA displayData;
    GUID layerKey;
    GUID subLayerKey;        // all zero: the default sub-layer
    uint32_t weightType = 0; // 0: FWP_EMPTY, the engine chooses the weight
    uint32_t numFilterConditions = 0;
    FWP_ACTION_TYPE actionType = 0;
    GUID calloutKey;
};

enum FWPM_SERVICE_STATE : uint32_t {
    FWPM_SERVICE_STOPPED = 0,
    FWPM_SERVICE_START_PENDING = 1,
    FWPM_SERVICE_STOP_PENDING = 2,
    FWPM_SERVICE_RUNNING = 3,
};

constexpr uint32_t RPC_C_AUTHN_WINNT = 10;

enum FWPS_PACKET_INJECTION_STATE {
    FWPS_PACKET_NOT_INJECTED = 0,
    FWPS_PACKET_INJECTED_BY_SELF = 1,
    FWPS_PACKET_INJECTED_BY_OTHER = 2,
};

constexpr uint32_t FWPS_INJECTION_TYPE_NETWORK = 0x4;
constexpr uint32_t FWPS_INJECTION_TYPE_TRANSPORT = 0x2;
constexpr uint16_t AF_INET_FAMILY = 2;

using FWPS_INJECT_COMPLETE = void (*)(void* context, NetBufferList* packet, bool dispatchLevel);

} // namespace kshim
