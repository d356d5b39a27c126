#pragma once
// PreloadData: the asset a scene's shared-assets file keeps at local id 1. It lists the assets
// the scene loader reads ahead of the scene's own objects, in order, and the names of the asset
// bundles the scene depends on. Made only by the type registry's factory (empty lists) when a
// file is read; read by the scene loader afterwards. No locking: a loading thread reads it once
// it is loaded.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Objects/NamedObject.h"
#include "Runtime/Objects/PPtr.h"

#include <cstdint>

class TypeRegistry;

class PreloadData : public NamedObject
{
    VIREL_DECLARE_OBJECT_CLASS(PreloadData, NamedObject)
    VIREL_DECLARE_SERIALIZE(PreloadData)
    static constexpr int32_t kPersistentTypeID = 150;

    PreloadData(MemoryLabel label, ObjectCreationMode mode);
    ~PreloadData() override;

    bool HasAssetClassFlag() const override { return true; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_Assets, "m_Assets");
        transfer.Align();
        transfer.Transfer(m_Dependencies, "m_Dependencies");
        transfer.Align();
    }

    dynamic_array<PPtr<Object>> m_Assets;
    dynamic_array<core::string> m_Dependencies;
};

void RegisterPreloadDataClasses(TypeRegistry& registry);
