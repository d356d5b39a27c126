#pragma once
// The canvas group: fades and gates a whole subtree of UI. Its alpha multiplies into every canvas
// renderer and nested canvas below it; its interactable and blocks-raycasts flags are read only
// by the UI library. A group that ignores parent groups ends the alpha product at itself.
//
// Beside it, the alpha products the canvas and its renderers batch with, and the message a group
// sends to its hierarchy when it changes ("OnCanvasGroupChanged").
//
// Threads: main thread. Failure: nothing is reported; alpha values outside 0..1 are clamped by
// the setter and by the consistency check.

#include "Runtime/Objects/Behaviour.h"

#include <cstdint>

class MessageDescriptor;
class Transform;
class TypeRegistry;

namespace UI
{
class Canvas;

class CanvasGroup : public Behaviour
{
    VIREL_DECLARE_OBJECT_CLASS(CanvasGroup, Behaviour)
    VIREL_DECLARE_SERIALIZE(CanvasGroup)

public:
    static constexpr int32_t kPersistentTypeID = 225;

    explicit CanvasGroup(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    ~CanvasGroup() override;

    // Registers the handlers of the transform's parent- and children-changed messages.
    static void InitializeClass();
    static void CleanupClass() {}

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // Stored form: Behaviour's part, the alpha, the three flags and the alignment.
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

    // A value equal to the stored alpha changes nothing; else it is stored clamped to 0..1 and an
    // enabled group notifies its hierarchy. The comparison is with the value as given, so a value
    // above 1 notifies every time it is set.
    void SetAlpha(float alpha);
    float GetAlpha() const { return m_Alpha; }
    bool GetInteractable() const { return m_Interactable; }
    void SetInteractable(bool value) { m_Interactable = value; }
    bool GetBlocksRaycasts() const { return m_BlocksRaycasts; }
    void SetBlocksRaycasts(bool value) { m_BlocksRaycasts = value; }
    bool GetIgnoreParentGroups() const { return m_IgnoreParentGroups; }
    void SetIgnoreParentGroups(bool value) { m_IgnoreParentGroups = value; }

    // Sends "OnCanvasGroupChanged" to the transform hierarchy of a game object active in the
    // hierarchy.
    void NotifyChanged();

private:
    float m_Alpha;
    bool m_Interactable;
    bool m_BlocksRaycasts;
    bool m_IgnoreParentGroups;
};

template <typename TransferFunction> void CanvasGroup::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Alpha, "m_Alpha");
    transfer.Transfer(m_Interactable, "m_Interactable");
    transfer.Transfer(m_BlocksRaycasts, "m_BlocksRaycasts");
    transfer.Transfer(m_IgnoreParentGroups, "m_IgnoreParentGroups");
    transfer.Align();
}

// The product of the alphas of the enabled groups from the start transform up, stopping before
// the stop transform (or at the top): a group that ignores parent groups returns the product at
// once; otherwise the product times x. Canvas::GetGroupAlpha and a renderer's group alpha are
// built on it.
float GetCanvasGroupAlphaProduct(Transform* start, Transform* stop, float x);

void RegisterCanvasGroupClass(TypeRegistry& registry);

extern MessageDescriptor kCanvasGroupChanged;

} // namespace UI
