#pragma once
// Visits every object reference a class's Transfer template names and hands its instance id,
// with the meta flags in force, to a GenerateIDFunctor; with write-back set, the id the functor
// returns replaces the reference's. Nothing else of the object is touched. Meta flags of
// classes and arrays apply to everything inside them (the meta-flag stack); the flags word's
// kTransferNoScriptCallbacks tells script objects to skip their serialization callbacks.
// IDCollectorFunctor gathers every object reachable through references marked
// kTypeTreeFollowReference. Objects live above this library, so the collector reaches them
// through two hooks the object model installs at start-up (SetReferenceCollectionHooks); with
// no hooks installed it collects nothing. A transfer and a collector
// belong to one thread; the functor and the id set are the caller's and must outlive them.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Serialize/TransferBase.h"

#include <cstdint>
#include <type_traits>

class GenerateIDFunctor
{
public:
    // The instance id the reference becomes; an implementation may only record the id and
    // return it unchanged.
    virtual int32_t GenerateInstanceID(int32_t instanceId, uint32_t metaFlags) = 0;
    virtual ~GenerateIDFunctor() {}
};

class RemapTransfer : public TransferBase<RemapTransfer>
{
public:
    explicit RemapTransfer(uint32_t flags = 0, GenerateIDFunctor* functor = nullptr, bool writeBack = false);
    RemapTransfer(const RemapTransfer&) = delete;
    RemapTransfer& operator=(const RemapTransfer&) = delete;

    bool IsRemapping() const { return true; }

    void SetGenerateIDFunctor(GenerateIDFunctor* functor) { m_Functor = functor; }
    GenerateIDFunctor* GetGenerateIDFunctor() const { return m_Functor; }
    void SetWriteBack(bool writeBack) { m_WriteBack = writeBack; }
    bool IsWriteBack() const { return m_WriteBack; }

    // Pushes flags | current and makes it current; Pop restores the previous value (the
    // bottom 0 is never popped: an unmatched Pop is logged and ignored).
    void PushMetaFlag(uint32_t flags);
    void PopMetaFlag();
    uint32_t GetMetaFlags() const { return m_CurrentMetaFlags; }

    // One reference: the functor's id, stored back when write-back is set.
    void TransferPPtr(int32_t& instanceId, uint32_t metaFlags);

    template <typename T> void TransferBasicData(T&, const char*, uint32_t) {}
    void TransferString(core::string&, const char*, uint32_t) {}

    template <typename Container> void TransferArray(Container& value, const char* /*name*/, uint32_t metaFlags)
    {
        typedef typename Container::value_type Element;
        // Plain values and strings hold no references.
        if constexpr (!std::is_arithmetic<Element>::value && !std::is_enum<Element>::value &&
                      !TransferTraits::IsString<Element>::value)
        {
            PushMetaFlag(metaFlags);
            for (size_t i = 0; i < value.size(); ++i)
                Transfer(value[i], "data");
            PopMetaFlag();
        }
    }

    template <typename R> void TransferReference(R& reference, const char* /*name*/, uint32_t metaFlags)
    {
        int32_t instanceId = reference.GetInstanceID();
        TransferPPtr(instanceId, metaFlags);
        if (instanceId != reference.GetInstanceID())
            reference.SetInstanceID(instanceId);
    }

    template <typename T>
    void TransferClass(T& value, const char* /*name*/, const char* /*typeName*/, uint32_t metaFlags)
    {
        PushMetaFlag(metaFlags);
        value.Transfer(*this);
        PopMetaFlag();
    }

private:
    GenerateIDFunctor* m_Functor;
    core::vector<uint32_t, kMemTempAlloc> m_MetaFlagStack;
    uint32_t m_CurrentMetaFlags;
    bool m_WriteBack;
};

// How the collector reaches objects: resolve an instance id to an object (loading it when it is
// not in memory; null when there is none), and run that object's remap transfer.
struct ReferenceCollectionHooks
{
    void* (*resolveObject)(int32_t instanceId);
    void (*remapObject)(void* object, RemapTransfer& transfer);
};
// Kept by pointer; null clears it. Install on the main thread before collecting.
VIREL_DECLARE_HOOK_TABLE(ReferenceCollectionHooks);

typedef core::set<int32_t, std::less<int32_t>, kMemSTL> InstanceIDSet;

class IDCollectorFunctor : public GenerateIDFunctor
{
public:
    explicit IDCollectorFunctor(InstanceIDSet& ids) : m_IDs(ids) {}
    // Follows references marked kTypeTreeFollowReference into the objects they name, once per
    // object; answers the id unchanged.
    int32_t GenerateInstanceID(int32_t instanceId, uint32_t metaFlags) override;

private:
    InstanceIDSet& m_IDs;
};

// Adds the object and every object reachable from it through followed references to ids.
void CollectReferencedObjects(int32_t instanceId, InstanceIDSet& ids);
