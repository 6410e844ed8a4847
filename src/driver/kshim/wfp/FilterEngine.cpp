/*
 * Models the Windows Filtering Platform engine in memory: callouts and filters are added through
 * sessions, and packets or connections are classified against them. A callout has two halves, the
 * runtime functions a driver registers and the management object a session adds, and classify
 * needs both plus a filter that refers to them. Changes made in a transaction wait in their
 * session until commit. One mutex guards this state, and calls out to callouts and completions are
 * made after it is released. Failures can be armed by operation name, and a journal records
 * successful changes.
 */
#include "driver/kshim/wfp/FilterEngine.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/wfp/NetBufferList.h"

#include <atomic>
#include <cstdio>

namespace kshim {

// Filters name their layer by these keys, while classify is given a numeric layer id; layerKeyOf
// joins the two, so a new layer needs an entry in both places.
const GUID FWPM_LAYER_OUTBOUND_TRANSPORT_V4 = {
    0x09e61aea, 0xd214, 0x46e2, {0x9b, 0x21, 0xb2, 0x6b, 0x0b, 0x2f, 0x28, 0xc8}};
const GUID FWPM_LAYER_INBOUND_TRANSPORT_V4 = {
    0x5926dfc8, 0xe3cf, 0x4426, {0xa2, 0x83, 0xdc, 0x39, 0x3f, 0x5d, 0x0f, 0x9d}};
const GUID FWPM_LAYER_ALE_AUTH_CONNECT_V4 = {
    0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
const GUID FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4 = {
    0xe1cd9fe7, 0xf4b5, 0x4273, {0x96, 0xc0, 0x59, 0x2e, 0x48, 0x7b, 0x86, 0x50}};

namespace {

// Not owned: whoever installs an engine keeps it alive while it is in use and installs null before
// destroying it.
std::atomic<FilterEngine*> installedEngine{nullptr};

const GUID* layerKeyOf(uint16_t layerId) {
    switch (layerId) {
    case FWPS_LAYER_OUTBOUND_TRANSPORT_V4:
        return &FWPM_LAYER_OUTBOUND_TRANSPORT_V4;
    case FWPS_LAYER_INBOUND_TRANSPORT_V4:
        return &FWPM_LAYER_INBOUND_TRANSPORT_V4;
    case FWPS_LAYER_ALE_AUTH_CONNECT_V4:
        return &FWPM_LAYER_ALE_AUTH_CONNECT_V4;
    case FWPS_LAYER_ALE_AUTH_RECV_ACCEPT_V4:
        return &FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4;
    default:
        // An id outside the four modelled layers yields null, which classify turns into an empty
        // result.
        return nullptr;
    }
}

} // namespace

// With none installed, a stopped engine: callouts register but nothing is ever classified.
FilterEngine* FilterEngine::current() {
    FilterEngine* engine = installedEngine.load();
    if (engine != nullptr)
        return engine;
    // Built once, on the first call that finds no engine, and never deleted, so pointers to it
    // stay valid until the process ends.
    static FilterEngine* stopped = [] {
        auto* idle = new FilterEngine();
        idle->setServiceState(FWPM_SERVICE_STOPPED);
        return idle;
    }();
    return stopped;
}

void FilterEngine::install(FilterEngine* engine) {
    installedEngine.store(engine);
}

std::string FilterEngine::keyText(const GUID& key) {
    // The text takes 38 characters, 32 digits with 4 hyphens and 2 braces, so 40 bytes leave room
    // for the terminator.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", key.Data1,
                  key.Data2, key.Data3, key.Data4[0], key.Data4[1], key.Data4[2], key.Data4[3], key.Data4[4],
                  key.Data4[5], key.Data4[6], key.Data4[7]);
    return text;
}

FWPM_SERVICE_STATE FilterEngine::serviceState() {
    std::lock_guard guard(mutex);
    return state;
}

void FilterEngine::setServiceState(FWPM_SERVICE_STATE newState) {
    std::lock_guard guard(mutex);
    state = newState;
}

// Counts down one armed failure and reports whether this call is the one to fail. Armed with 2,
// the first call lowers the count to 1 and passes, the second reaches 0, removes the entry and
// fails, and the third passes again. The caller must hold the mutex.
bool FilterEngine::failing(const std::string& operation) {
    auto found = failures.find(operation);
    if (found == failures.end())
        return false;
    if (--found->second > 0)
        return false;
    failures.erase(found);
    return true;
}

// The name must match the text the operation passes to failing, such as "commit" or "add filter";
// any other name is stored without effect. Arming the same name again replaces its remaining
// count, and an nth of 1 or less fails the next call.
void FilterEngine::failOperation(const std::string& operation, int nth) {
    std::lock_guard guard(mutex);
    failures[operation] = nth;
}

// Registers the runtime half only, outside any session or transaction. Until a session also adds
// the callout under the same key, classify will not call it.
NTSTATUS FilterEngine::registerCallout(const void* device, const FWPS_CALLOUT& callout, uint32_t* calloutId) {
    std::lock_guard guard(mutex);
    if (device == nullptr || callout.classifyFn == nullptr || callout.notifyFn == nullptr)
        return STATUS_INVALID_PARAMETER;
    // Tested after the parameters, so a call refused for bad arguments does not use up an armed
    // failure.
    if (failing("register callout"))
        return STATUS_UNSUCCESSFUL;
    // A key already registered keeps its first callout, because emplace does not overwrite.
    if (!registered.emplace(callout.calloutKey, callout).second)
        return STATUS_OBJECT_NAME_COLLISION;
    if (calloutId != nullptr)
        *calloutId = static_cast<uint32_t>(registered.size());
    return STATUS_SUCCESS;
}

NTSTATUS FilterEngine::unregisterCallout(const GUID& key) {
    std::lock_guard guard(mutex);
    if (registered.erase(key) == 0)
        return STATUS_NOT_FOUND;
    // Only removal of the runtime half is journaled; registering leaves no entry.
    changes.push_back("unregister " + keyText(key));
    return STATUS_SUCCESS;
}

NTSTATUS FilterEngine::openSession(uint32_t authentication, HANDLE* session) {
    std::lock_guard guard(mutex);
    // The order matters: short-circuiting means an armed failure is counted only when the service
    // runs and the authentication is accepted.
    if (state != FWPM_SERVICE_RUNNING || authentication != RPC_C_AUTHN_WINNT || failing("open session"))
        return STATUS_UNSUCCESSFUL;
    *session = nextHandle++;
    // Indexing creates the empty session record that later calls look up.
    sessions[*session];
    return STATUS_SUCCESS;
}

NTSTATUS FilterEngine::closeSession(HANDLE session) {
    std::lock_guard guard(mutex);
    // Closing a session in a transaction aborts it, as the engine does.
    return sessions.erase(session) == 0 ? STATUS_INVALID_HANDLE : STATUS_SUCCESS;
}

NTSTATUS FilterEngine::beginTransaction(HANDLE session) {
    std::lock_guard guard(mutex);
    auto found = sessions.find(session);
    if (found == sessions.end())
        return STATUS_INVALID_HANDLE;
    // Transactions do not nest: a second begin on the same session fails and leaves the first one
    // and its recorded changes as they were.
    if (found->second.inTransaction || failing("begin"))
        return STATUS_UNSUCCESSFUL;
    found->second.inTransaction = true;
    found->second.changes.clear();
    return STATUS_SUCCESS;
}

// Carries out one change on the filter or the callout map and journals it if it took effect, as in
// "add filter {...}". The caller must hold the mutex. The member changes is the text journal, not
// the list of the same name inside a session.
NTSTATUS FilterEngine::apply(const Change& change) {
    const GUID& key = change.filter ? change.filterObject.filterKey : change.callout.calloutKey;
    const std::string what =
        std::string(change.add ? "add " : "delete ") + (change.filter ? "filter " : "callout ");
    if (change.add) {
        const bool fresh = change.filter ? filters.emplace(key, change.filterObject).second
                                         : callouts.emplace(key, change.callout).second;
        // An existing object is left untouched by a second add under its key.
        if (!fresh)
            return STATUS_OBJECT_NAME_COLLISION;
    } else if ((change.filter ? filters.erase(key) : callouts.erase(key)) == 0) {
        return STATUS_NOT_FOUND;
    }
    changes.push_back(what + keyText(key));
    return STATUS_SUCCESS;
}

NTSTATUS FilterEngine::commitTransaction(HANDLE session) {
    std::lock_guard guard(mutex);
    auto found = sessions.find(session);
    if (found == sessions.end())
        return STATUS_INVALID_HANDLE;
    // An armed failure returns before anything is altered, so the transaction stays open with its
    // changes and can be committed again or aborted.
    if (!found->second.inTransaction || failing("commit"))
        return STATUS_UNSUCCESSFUL;
    found->second.inTransaction = false;
    // Changes run in the order they were recorded, so deleting a key and adding it again in one
    // transaction replaces the object. The mutex is held throughout, so a classify sees the state
    // from before or after the whole batch.
    for (const Change& change : found->second.changes)
        apply(change);
    found->second.changes.clear();
    return STATUS_SUCCESS;
}

NTSTATUS FilterEngine::abortTransaction(HANDLE session) {
    std::lock_guard guard(mutex);
    auto found = sessions.find(session);
    // An unknown session and one without a transaction give the same status here, unlike in begin
    // and commit.
    if (found == sessions.end() || !found->second.inTransaction)
        return STATUS_UNSUCCESSFUL;
    found->second.inTransaction = false;
    found->second.changes.clear();
    return STATUS_SUCCESS;
}

// Outside a transaction a change takes effect at once.
NTSTATUS FilterEngine::record(HANDLE session, const Change& change) {
    auto found = sessions.find(session);
    if (found == sessions.end())
        return STATUS_INVALID_HANDLE;
    const std::string operation =
        std::string(change.add ? "add " : "delete ") + (change.filter ? "filter" : "callout");
    if (failing(operation))
        return STATUS_UNSUCCESSFUL;
    if (!found->second.inTransaction)
        return apply(change);
    // Success here means only that the change is queued; the maps are not consulted until commit.
    found->second.changes.push_back(change);
    return STATUS_SUCCESS;
}

NTSTATUS FilterEngine::addCallout(HANDLE session, const FWPM_CALLOUT& callout) {
    std::lock_guard guard(mutex);
    Change change;
    change.add = true;
    change.callout = callout;
    return record(session, change);
}

NTSTATUS FilterEngine::addFilter(HANDLE session, const FWPM_FILTER& filter, uint64_t* filterId) {
    std::lock_guard guard(mutex);
    Change change;
    change.add = true;
    change.filter = true;
    change.filterObject = filter;
    const NTSTATUS status = record(session, change);
    // The id is handed out as soon as the add is accepted, even inside a transaction, and an abort
    // does not take it back.
    if (NT_SUCCESS(status) && filterId != nullptr)
        *filterId = nextFilterId++;
    return status;
}

NTSTATUS FilterEngine::deleteCalloutByKey(HANDLE session, const GUID& key) {
    std::lock_guard guard(mutex);
    // A delete needs nothing but the key, since apply erases by key; add and filter keep their
    // defaults, which select deletion of a callout.
    Change change;
    change.callout.calloutKey = key;
    return record(session, change);
}

NTSTATUS FilterEngine::deleteFilterByKey(HANDLE session, const GUID& key) {
    std::lock_guard guard(mutex);
    Change change;
    change.filter = true;
    change.filterObject.filterKey = key;
    return record(session, change);
}

// Returns copies, so the result stays usable after the lock is gone and does not follow later
// changes. Additions still waiting in a transaction are not included.
std::vector<FWPM_CALLOUT> FilterEngine::addedCallouts() {
    std::lock_guard guard(mutex);
    std::vector<FWPM_CALLOUT> all;
    for (const auto& entry : callouts)
        all.push_back(entry.second);
    return all;
}

std::vector<FWPM_FILTER> FilterEngine::addedFilters() {
    std::lock_guard guard(mutex);
    std::vector<FWPM_FILTER> all;
    for (const auto& entry : filters)
        all.push_back(entry.second);
    return all;
}

std::vector<GUID> FilterEngine::registeredCallouts() {
    std::lock_guard guard(mutex);
    std::vector<GUID> all;
    for (const auto& entry : registered)
        all.push_back(entry.first);
    return all;
}

// Holds successful changes in the order they took effect, so a transaction's entries appear at
// commit.
std::vector<std::string> FilterEngine::journal() {
    std::lock_guard guard(mutex);
    return changes;
}

// Runs the callout behind a matching filter and returns its decision. The result is empty when the
// layer is unknown, the service is not running, no terminating callout filter sits on the layer,
// or either half of the callout is absent. An empty result therefore means that no callout was
// asked, not that one permitted or blocked.
std::optional<FWPS_CLASSIFY_OUT> FilterEngine::classify(uint16_t layerId, const FWPS_INCOMING_VALUES& values,
                                                        const FWPS_INCOMING_METADATA_VALUES& metadata,
                                                        void* layerData) {
    const GUID* layer = layerKeyOf(layerId);
    if (layer == nullptr)
        return std::nullopt;
    FWPS_CALLOUT callout;
    FWPS_FILTER filter;
    {
        std::lock_guard guard(mutex);
        if (state != FWPM_SERVICE_RUNNING)
            return std::nullopt;
        const FWPM_FILTER* found = nullptr;
        // There is no break, so with several matching filters the last one in the map's order is
        // used.
        for (const auto& entry : filters)
            if (entry.second.layerKey == *layer && entry.second.actionType == FWP_ACTION_CALLOUT_TERMINATING)
                found = &entry.second;
        if (found == nullptr || callouts.count(found->calloutKey) == 0)
            return std::nullopt;
        auto runtime = registered.find(found->calloutKey);
        if (runtime == registered.end())
            return std::nullopt;
        // Copied while locked so that the call below needs no lock; a callout may then call back
        // into the engine, for instance to pend the operation.
        callout = runtime->second;
        filter.flags = filterFlags;
    }
    FWPS_CLASSIFY_OUT out;
    FWPS_INCOMING_VALUES given = values;
    // The layer id argument overrides the one in the caller's values, so that the callout sees the
    // layer that was matched. The caller's structure stays unchanged.
    given.layerId = layerId;
    callout.classifyFn(&given, &metadata, layerData, nullptr, &filter, 0, &out);
    return out;
}

// The flags reach callouts in the filter passed to later classify calls; they are one setting for
// the engine, not one per filter.
void FilterEngine::setFilterFlags(uint32_t flags) {
    std::lock_guard guard(mutex);
    filterFlags = flags;
}

NTSTATUS FilterEngine::pendOperation(HANDLE completionHandle, HANDLE* completionContext) {
    std::lock_guard guard(mutex);
    if (completionHandle == 0 || failing("pend"))
        return STATUS_UNSUCCESSFUL;
    *completionContext = nextHandle++;
    // Remembers which operation the new context stands for. Contexts come from the same counter as
    // sessions and injection handles.
    pended[*completionContext] = completionHandle;
    return STATUS_SUCCESS;
}

void FilterEngine::completeOperation(HANDLE completionContext) {
    HANDLE completionHandle = 0;
    {
        std::lock_guard guard(mutex);
        auto found = pended.find(completionContext);
        if (found == pended.end())
            return;
        completionHandle = found->second;
        // Removed before the notification, so completing the same context twice notifies once; an
        // unknown context is ignored.
        pended.erase(found);
    }
    // Called without the lock, so the handling of a completion may use the engine again.
    pendCompleted(completionHandle);
}

size_t FilterEngine::pendedCount() {
    std::lock_guard guard(mutex);
    return pended.size();
}

NTSTATUS FilterEngine::createInjectionHandle(uint16_t family, uint32_t flags, HANDLE* handle) {
    std::lock_guard guard(mutex);
    // Only IPv4 is accepted, and at least one flag must be given.
    if (family != AF_INET_FAMILY || flags == 0 || failing("injection handle"))
        return STATUS_UNSUCCESSFUL;
    *handle = nextHandle++;
    injectionHandles.insert(*handle);
    return STATUS_SUCCESS;
}

NTSTATUS FilterEngine::destroyInjectionHandle(HANDLE handle) {
    std::lock_guard guard(mutex);
    return injectionHandles.erase(handle) == 0 ? STATUS_INVALID_HANDLE : STATUS_SUCCESS;
}

size_t FilterEngine::injectionHandleCount() {
    std::lock_guard guard(mutex);
    return injectionHandles.size();
}

// Lets a callout recognise packets it injected itself and avoid handling them again. It relies on
// the mark injectPacket leaves on the packet, where 0 means never injected, and needs no lock
// because it reads no engine state.
FWPS_PACKET_INJECTION_STATE FilterEngine::injectionState(HANDLE handle, const NetBufferList* packet) {
    if (packet == nullptr || packet->injectedBy == 0)
        return FWPS_PACKET_NOT_INJECTED;
    return packet->injectedBy == handle ? FWPS_PACKET_INJECTED_BY_SELF : FWPS_PACKET_INJECTED_BY_OTHER;
}

NTSTATUS FilterEngine::injectPacket(const InjectionRequest& request) {
    {
        std::lock_guard guard(mutex);
        if (injectionHandles.count(request.injectionHandle) == 0)
            return STATUS_INVALID_HANDLE;
    }
    // Marked before the packet is handed on, so anything that inspects it during injection already
    // sees who sent it.
    request.packet->injectedBy = request.injectionHandle;
    return inject(request);
}

NTSTATUS FilterEngine::inject(const InjectionRequest& request) {
    // The completion runs before this returns, on the caller's thread. It may release the packet,
    // so the packet must not be touched afterwards.
    request.completion(request.completionContext, request.packet, false);
    return STATUS_SUCCESS;
}

// With no engine installed this reports a stopped service, since current falls back to the idle
// engine.
FWPM_SERVICE_STATE FwpmBfeStateGet() {
    return FilterEngine::current()->serviceState();
}

} // namespace kshim
