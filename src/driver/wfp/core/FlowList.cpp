/*
 * Maintains doubly linked lists whose holders are numbered in order of arrival. Moving a holder
 * between lists is an unlink followed by an append, with no allocation. No function here takes a
 * lock, so callers must serialise access to a shared list.
 */
#include "driver/wfp/core/FlowList.h"

#include "driver/kshim/base/NtStatus.h"
#include "driver/kshim/pool/PoolFunctions.h"
#include "driver/wfp/core/WfpConstants.h"

#include <new>

namespace zoclient::wfp {

using namespace kshim;

NTSTATUS create_flow_list(FlowList** list) {
    void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(FlowList), WFP_POOL_TAG);
    if (block == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    *list = new (block) FlowList();
    return STATUS_SUCCESS;
}

void free_flow_list(FlowList* list) {
    if (list != nullptr)
        ExFreePoolWithTag(list, WFP_POOL_TAG);
}

void append_holder(FlowList* list, Holder* holder) {
    // Binds to the link that will point at the new holder, so it must be chosen before last
    // changes. Numbers start at 1, which leaves 0 free to mean the start of an enumeration.
    Holder*& tail = list->last != nullptr ? list->last->next : list->first;
    tail = holder;
    *holder = Holder{list->last, nullptr, holder->object, holder->kind, ++list->last_sequence};
    list->last = holder;
    ++list->count;
}

Holder* append_object(FlowList* list, void* object, HolderKind kind) {
    void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(Holder), WFP_POOL_TAG);
    // On failure the object still belongs to the caller.
    if (block == nullptr)
        return nullptr;
    auto* holder = new (block) Holder();
    holder->object = object;
    holder->kind = kind;
    append_holder(list, holder);
    return holder;
}

void unlink_holder(FlowList* list, Holder* holder) {
    // The link that points at the holder from each side: a neighbour's, or the list's own end.
    Holder*& fromBefore = holder->previous != nullptr ? holder->previous->next : list->first;
    Holder*& fromAfter = holder->next != nullptr ? holder->next->previous : list->last;
    // Removing the sole holder sets both first and last to null. last_sequence is not lowered, so
    // a number is not given out again in this list.
    fromBefore = holder->next;
    fromAfter = holder->previous;
    holder->previous = holder->next = nullptr;
    --list->count;
}

void delete_holder(FlowList* list, Holder* holder) {
    unlink_holder(list, holder);
    ExFreePoolWithTag(holder, WFP_POOL_TAG);
}

} // namespace zoclient::wfp
