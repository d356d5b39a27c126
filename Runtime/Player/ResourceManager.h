#pragma once
// ResourceManager: the project-wide manager (manager-table slot 12) that lists every asset
// scripts may load by path: the container maps lower-case asset paths to object references
// (several objects may share a path; equal paths keep their stored order), and the dependency
// records name, per asset, the objects to load before it.
//
// Main thread only: lookups resolve references, which may load objects. Nothing fails loudly:
// an unknown path is an empty range, a reference that does not load is skipped.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/PPtr.h"

#include <cstdint>
#include <utility>

class TypeRegistry;

class ResourceManager : public GlobalGameManager
{
    VIREL_DECLARE_OBJECT_CLASS(ResourceManager, GlobalGameManager)
    VIREL_DECLARE_SERIALIZE(ResourceManager)
    static constexpr int32_t kPersistentTypeID = 147;

    struct Dependency
    {
        PPtr<Object> m_Object;
        dynamic_array<PPtr<Object>> m_Dependencies{kMemResource};

        static const char* GetTypeString() { return "ResourceManager_Dependency"; }
        template <typename TransferFunction> void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(m_Object, "m_Object");
            transfer.Transfer(m_Dependencies, "m_Dependencies");
            transfer.Align();
        }
    };

    typedef core::multimap<core::string, PPtr<Object>, std::less<core::string>, kMemResource> Container;
    typedef std::pair<Container::const_iterator, Container::const_iterator> Range;

    ResourceManager(MemoryLabel label, ObjectCreationMode mode);
    ~ResourceManager() override;

    bool HasAssetClassFlag() const override { return true; }

    // The entries recorded under the path turned to ASCII lower case, in container order.
    Range FindByPath(const core::string& path) const;

    // Loads what the asset depends on before it is used: first every script asset reachable
    // through the dependency records, then every dependency, each before the assets naming it.
    // Every record is walked once per pass, so cycles end.
    void PreloadDependencies(int32_t instanceId);
    // The same walk with the loading done by the caller (load receives each id to load, in order).
    typedef void (*LoadDependencyFunction)(int32_t instanceId, void* userData);
    void WalkDependencies(int32_t instanceId, LoadDependencyFunction load, void* userData) const;

    // Sorts the dependency records by asset, as the lookups need; every read does it, code that
    // fills the records by hand calls it after.
    void SortDependentAssets();

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

    // Stored fields, in their stored order.
    Container m_Container;
    dynamic_array<Dependency> m_DependentAssets;

private:
    const Dependency* FindDependency(int32_t instanceId) const;
};

// The manager in slot 12, or null when the slot is empty or holds another class.
ResourceManager* GetResourceManager();

void RegisterResourceManagerClasses(TypeRegistry& registry);
