#pragma once

// The filtering engine as a callout driver meets it: callouts registered by key, management
// sessions whose additions and deletions take effect when their transaction commits, the
// engine's running state, pended classifications and packet injection. It classifies a packet
// at a layer by calling the callout of the filter added there. Tests install one (a derived
// simulation that routes injected packets); with none installed the engine is stopped.

#include "driver/kshim/base/KernelTypes.h"
#include "driver/kshim/wfp/FwpTypes.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kshim {

class NetBufferList;

// One injection as the driver asked for it.
struct InjectionRequest {
    bool receive = false;
    HANDLE injectionHandle = 0;
    uint32_t compartmentId = 0;
    uint32_t interfaceIndex = 0;
    uint32_t subInterfaceIndex = 0;
    NetBufferList* packet = nullptr;
    FWPS_INJECT_COMPLETE completion = nullptr;
    void* completionContext = nullptr;
};

class FilterEngine {
public:
    virtual ~FilterEngine() = default;

    static FilterEngine* current();
    // nullptr removes it. Tests only, while no driver is loaded.
    static void install(FilterEngine* engine);

    FWPM_SERVICE_STATE serviceState();
    void setServiceState(FWPM_SERVICE_STATE state);

    NTSTATUS registerCallout(const void* device, const FWPS_CALLOUT& callout, uint32_t* calloutId);
    NTSTATUS unregisterCallout(const GUID& key);

    NTSTATUS openSession(uint32_t authentication, HANDLE* session);
    NTSTATUS closeSession(HANDLE session);
    NTSTATUS beginTransaction(HANDLE session);
    NTSTATUS commitTransaction(HANDLE session);
    NTSTATUS abortTransaction(HANDLE session);
    NTSTATUS addCallout(HANDLE session, const FWPM_CALLOUT& callout);
    NTSTATUS addFilter(HANDLE session, const FWPM_FILTER& filter, uint64_t* filterId);
    NTSTATUS deleteCalloutByKey(HANDLE session, const GUID& key);
    NTSTATUS deleteFilterByKey(HANDLE session, const GUID& key);

    // The management operation named here ("add callout", "add filter", "open session", "begin",
    // "commit", "delete filter", "delete callout") fails with STATUS_UNSUCCESSFUL, once, at its
    // `nth` call from now (1: the next).
    void failOperation(const std::string& operation, int nth = 1);

    // What is in force: committed objects and registered callouts.
    std::vector<FWPM_CALLOUT> addedCallouts();
    std::vector<FWPM_FILTER> addedFilters();
    std::vector<GUID> registeredCallouts();
    // Every committed change and unregistration in order: "add callout {key}", "delete filter
    // {key}", "unregister {key}".
    std::vector<std::string> journal();

    // Classifies at a layer through the callout of the filter added there. None when no filter
    // there calls a registered callout (the packet then passes the engine untouched).
    std::optional<FWPS_CLASSIFY_OUT> classify(uint16_t layerId, const FWPS_INCOMING_VALUES& values,
                                              const FWPS_INCOMING_METADATA_VALUES& metadata, void* layerData);

    // The flags the filters hand their callout (FWPS_FILTER_FLAG_CLEAR_ACTION_RIGHT).
    void setFilterFlags(uint32_t flags);

    NTSTATUS pendOperation(HANDLE completionHandle, HANDLE* completionContext);
    void completeOperation(HANDLE completionContext);
    // Pended classifications not completed yet.
    size_t pendedCount();

    NTSTATUS createInjectionHandle(uint16_t family, uint32_t flags, HANDLE* handle);
    NTSTATUS destroyInjectionHandle(HANDLE handle);
    FWPS_PACKET_INJECTION_STATE injectionState(HANDLE handle, const NetBufferList* packet);
    size_t injectionHandleCount();
    // The driver's injection: the packet is tagged and handed to inject(), whose failure the
    // driver sees (its completion is then not called).
    NTSTATUS injectPacket(const InjectionRequest& request);

    static std::string keyText(const GUID& key);

protected:
    // Called without the engine's lock. The default completes at once.
    virtual NTSTATUS inject(const InjectionRequest& request);
    // A pended classification was completed: the engine classifies it again. The default does
    // nothing.
    virtual void pendCompleted(HANDLE completionHandle) { (void)completionHandle; }

private:
    struct Change {
        bool add = false;
        bool filter = false;
        FWPM_CALLOUT callout;
        FWPM_FILTER filterObject;
    };
    struct Session {
        bool inTransaction = false;
        std::vector<Change> changes;
    };

    bool failing(const std::string& operation);
    NTSTATUS apply(const Change& change);
    NTSTATUS record(HANDLE session, const Change& change);

    std::mutex mutex;
    FWPM_SERVICE_STATE state = FWPM_SERVICE_RUNNING;
    std::map<GUID, FWPS_CALLOUT> registered;
    std::map<GUID, FWPM_CALLOUT> callouts;
    std::map<GUID, FWPM_FILTER> filters;
    std::map<HANDLE, Session> sessions;
    std::map<HANDLE, HANDLE> pended; // completion context -> completion handle
    std::set<HANDLE> injectionHandles;
    std::map<std::string, int> failures;
    std::vector<std::string> changes;
    HANDLE nextHandle = 0x100;
    uint64_t nextFilterId = 1;
    uint32_t filterFlags = 0;
};

// The engine's running state as the driver asks for it.
FWPM_SERVICE_STATE FwpmBfeStateGet();

} // namespace kshim
