#pragma once
// Behaviour: the component that can be switched on and off. Its registration with the
// per-frame machinery follows (enabled && game object active in the hierarchy): when that
// becomes true the behaviour's AddToManager runs, when it becomes false RemoveFromManager runs.
// Each concrete class decides what joining means (script components link their list nodes
// into the update managers of BehaviourManager.h; other subsystems keep their own
// registries). The added flag is written before either call, so a call that re-enters sees
// the new state.
//
// A behaviour that is destroyed while registered leaves its registry on the way out (the
// cleanup step before its destructor), so no registry keeps a pointer to freed memory.
//
// Threads: main thread only. Failure: none to report; calls that change nothing do nothing.

#include "Runtime/Objects/Component.h"

#include <cstdint>

class Behaviour;

// The two links of a circular, doubly linked update list. A list head is a bare link; every
// other element of the list is a BehaviourListNode.
struct BehaviourListLink
{
    BehaviourListLink* prev;
    BehaviourListLink* next;
};

// The link by which a behaviour sits in one update list. It lives inside the behaviour that
// owns it and is never allocated by a manager. Both links are null while it is in no list.
struct BehaviourListNode : BehaviourListLink
{
    Behaviour* owner;

    explicit BehaviourListNode(Behaviour* behaviour = nullptr) : BehaviourListLink{nullptr, nullptr}, owner(behaviour)
    {
    }
    BehaviourListNode(const BehaviourListNode&) = delete;
    BehaviourListNode& operator=(const BehaviourListNode&) = delete;

    bool IsInList() const { return prev != nullptr; }
    // Constant time; a node that is in no list is left alone.
    void RemoveFromList()
    {
        if (prev == nullptr)
            return;
        prev->next = next;
        next->prev = prev;
        prev = nullptr;
        next = nullptr;
    }
};

class Behaviour : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(Behaviour, Virel::Component)
    VIREL_DECLARE_SERIALIZE(Behaviour)
    static constexpr int32_t kPersistentTypeID = 8;
    // Type-tree meta flags of the stored "m_Enabled" byte.
    static constexpr uint32_t kEnabledMetaFlags = 257;

    explicit Behaviour(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    ~Behaviour() override;

    // Class initialiser and cleanup: the three update managers.
    static void InitializeClass();
    static void CleanupClass();

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;
    void Deactivate(DeactivateOperation operation) override;
    bool CanBeEnabled() const override { return true; }
    bool GetEnabled() const override { return m_Enabled != 0; }
    void SetEnabled(bool enabled) override;

    // The per-frame calls made by the update managers; script components override them.
    virtual void Update() {}
    virtual void FixedUpdate() {}
    virtual void LateUpdate() {}
    // Joins and leaves the class's registry; called only by UpdateManagerRegistration and
    // Deactivate, which keep the added flag.
    virtual void AddToManager() = 0;
    virtual void RemoveFromManager() = 0;

    // Brings the registration in line with (enabled && active).
    void UpdateManagerRegistration(bool active);
    bool IsAddedToManager() const { return m_Added != 0; }
    // Whether the owning game object is active in the hierarchy; false while detached.
    bool IsGameObjectActive() const;

    // Stored form: Component's part, then "m_Enabled" (UInt8, meta flags 257), aligned to 4.
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_Enabled, "m_Enabled", kEnabledMetaFlags);
        transfer.Align();
    }

private:
    uint8_t m_Enabled;
    uint8_t m_Added;
};
