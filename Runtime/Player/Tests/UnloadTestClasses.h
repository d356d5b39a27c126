#pragma once
// Classes for the unloader's tests, registered by the test main before the engine numbers the
// classes: objects and a component with one stored reference, and an asset class whose
// references the unloader does not follow.

#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/PPtr.h"

class TypeRegistry;

namespace unloadtest
{
class ReferenceProbe : public Object
{
public:
    VIREL_DECLARE_OBJECT_CLASS(ReferenceProbe, Object)
    VIREL_DECLARE_SERIALIZE(ReferenceProbe)
    ReferenceProbe(MemoryLabel label, ObjectCreationMode mode) : Object(label, mode) {}
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
    PPtr<Object> m_Reference;
};

class AssetProbe : public Object
{
public:
    VIREL_DECLARE_OBJECT_CLASS(AssetProbe, Object)
    VIREL_DECLARE_SERIALIZE(AssetProbe)
    AssetProbe(MemoryLabel label, ObjectCreationMode mode) : Object(label, mode) {}
    bool HasAssetClassFlag() const override { return true; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
    PPtr<Object> m_Reference;
};

class ReferenceComponent : public Virel::Component
{
public:
    VIREL_DECLARE_OBJECT_CLASS(ReferenceComponent, Virel::Component)
    VIREL_DECLARE_SERIALIZE(ReferenceComponent)
    ReferenceComponent(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
    PPtr<Object> m_Reference;
};
} // namespace unloadtest

void RegisterUnloadTestClasses(TypeRegistry& registry);
