// The reachability walk over the managed object graph, driven by the class metadata: reference
// fields are followed, value-type fields and elements are walked in place.
#include "Kits/ozmirt/OzmirtMetadata.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/StlContainers.h"

#include <gc/gc.h>

// Finds the managed objects reachable from a root or from static fields and hands them to a
// callback in batches. The calls go begin, then from_root or from_statics as often as needed, then
// end, with one state carried through. Push marks an object as visited and queues it, Drain takes
// queued objects, reports those that pass the filter and queues what they reference, and Flush
// hands over a batch. The collector stays disabled from begin to end.
struct OzmirtLivenessState
{
    OzmirtClass* filter = nullptr;
    OzmirtLivenessCallback callback = nullptr;
    void* userData = nullptr;
    OzmirtLivenessHook afterWalk = nullptr;
    size_t batchSize = 1;
    // Kept for the life of the state, so an object is reported at most once even when several
    // roots reach it, and reference cycles come to an end.
    core::set<OzmirtObject*> visited;
    dynamic_array<OzmirtObject*> pending{kMemMono};
    dynamic_array<OzmirtObject*> batch{kMemMono};
};

namespace
{
bool IsReferenceType(const OzmirtType* type)
{
    switch (type->kind)
    {
    case kOzmirtTypeString:
    case kOzmirtTypeClass:
    case kOzmirtTypeObject:
    case kOzmirtTypeSzArray:
    case kOzmirtTypeArray:
        return true;
    case kOzmirtTypeGenericInst:
        return type->klass != nullptr && !type->klass->isValueType;
    default:
        return false;
    }
}

bool IsEmbeddedValue(const OzmirtType* type)
{
    return type->kind == kOzmirtTypeValueType && type->klass != nullptr && !type->klass->isEnum;
}

void Push(OzmirtLivenessState& state, OzmirtObject* object)
{
    if (object != nullptr && state.visited.insert(object).second)
        state.pending.push_back(object);
}

// Fields of an instance of klass laid out at data (data points at the object header, or at
// where a header would be for an embedded value).
void PushFields(OzmirtLivenessState& state, OzmirtClass* klass, const char* data)
{
    // A class record lists just its own fields, so inherited ones are reached through the parents.
    for (OzmirtClass* current = klass; current != nullptr; current = current->parent)
    {
        for (OzmirtField* field : current->fields)
        {
            if ((field->flags & kOzmirtFieldAttrStatic) != 0)
                continue;
            const char* address = data + field->offset;
            // Field offsets of a value type count from an object header, which an embedded value
            // lacks, so the header size is taken off before recursing. With a 16-byte header, a
            // struct at offset 24 is passed as offset 8, and its first field, at offset 16, is
            // read at 24.
            if (IsReferenceType(field->type))
                Push(state, *reinterpret_cast<OzmirtObject* const*>(address));
            else if (IsEmbeddedValue(field->type))
                PushFields(state, field->type->klass, address - kOzmirtObjectHeaderSize);
        }
    }
}

// The callback gets the batch's own storage, which is cleared right afterwards, so it has to copy
// the pointers it wants to keep.
void Flush(OzmirtLivenessState& state)
{
    if (!state.batch.empty())
        state.callback(state.batch.data(), int(state.batch.size()), state.userData);
    state.batch.clear();
}

// An explicit stack replaces recursion between objects, so a long linked list does not use up the
// native stack.
void Drain(OzmirtLivenessState& state)
{
    while (!state.pending.empty())
    {
        OzmirtObject* object = state.pending.back();
        state.pending.pop_back();
        OzmirtClass* klass = object->klass;
        // The filter decides only what is reported; a rejected object is still walked, since it
        // may lead to matching ones.
        if (state.filter == nullptr || ozmirt_class_is_subclass_of(klass, state.filter, 0))
        {
            state.batch.push_back(object);
            if (state.batch.size() >= state.batchSize)
                Flush(state);
        }
        if (klass->rank != 0)
        {
            OzmirtArray* array = reinterpret_cast<OzmirtArray*>(object);
            OzmirtClass* element = klass->elementClass;
            const char* first = reinterpret_cast<const char*>(array) + kOzmirtArrayHeaderSize;
            for (int32_t i = 0; i < array->length; ++i)
            {
                // Both factors are widened first: 600 million elements of 8 bytes would overflow a
                // 32-bit product.
                const char* address = first + size_t(i) * size_t(klass->arrayElementSize);
                if (!element->isValueType)
                    Push(state, *reinterpret_cast<OzmirtObject* const*>(address));
                else if (!element->isEnum)
                    PushFields(state, element, address - kOzmirtObjectHeaderSize);
            }
        }
        else
            PushFields(state, klass, reinterpret_cast<const char*>(object));
    }
}

// Runs under the metadata lock and only queues objects; the callback waits for Drain, after the
// lock is released.
void PushStatics(OzmirtClass* klass, void* userData)
{
    OzmirtLivenessState& state = *static_cast<OzmirtLivenessState*>(userData);
    if (klass->staticData == nullptr)
        return;
    const char* data = static_cast<const char*>(klass->staticData);
    for (OzmirtField* field : klass->fields)
    {
        if ((field->flags & kOzmirtFieldAttrStatic) == 0)
            continue;
        if (IsReferenceType(field->type))
            Push(state, *reinterpret_cast<OzmirtObject* const*>(data + field->offset));
        else if (IsEmbeddedValue(field->type))
            PushFields(state, field->type->klass, data + field->offset - kOzmirtObjectHeaderSize);
    }
}
} // namespace

extern "C"
{

    OzmirtLivenessState* ozmirt_liveness_begin(OzmirtClass* filter, int expectedObjectCount,
                                               OzmirtLivenessCallback callback, void* userData,
                                               OzmirtLivenessHook beforeWalk, OzmirtLivenessHook afterWalk)
    {
        if (callback == nullptr)
            return nullptr;
        OzmirtLivenessState* state = VIREL_NEW(OzmirtLivenessState, kMemMono)();
        state->filter = filter;
        state->callback = callback;
        state->userData = userData;
        state->afterWalk = afterWalk;
        // A zero or negative count becomes 1, which reports objects one at a time.
        state->batchSize = expectedObjectCount > 0 ? size_t(expectedObjectCount) : 1;
        if (beforeWalk != nullptr)
            beforeWalk(userData);
        // Objects found by the walk must stay where they are until it ends.
        GC_disable();
        return state;
    }

    void ozmirt_liveness_from_root(OzmirtObject* root, OzmirtLivenessState* state)
    {
        if (state == nullptr)
            return;
        Push(*state, root);
        Drain(*state);
        Flush(*state);
    }

    void ozmirt_liveness_from_statics(OzmirtLivenessState* state)
    {
        if (state == nullptr)
            return;
        ozmirt::detail::ForEachDeclaredClass(PushStatics, state);
        Drain(*state);
        Flush(*state);
    }

    void ozmirt_liveness_end(OzmirtLivenessState* state)
    {
        if (state == nullptr)
            return;
        // Collection is allowed again before the hook runs, and the state is deleted last because
        // the hook's arguments are read from it.
        GC_enable();
        if (state->afterWalk != nullptr)
            state->afterWalk(state->userData);
        VIREL_DELETE(state, kMemMono);
    }

} // extern "C"
