#pragma once
// The asset-bundle tests' fixture: the object model with AssetBundle registered and the
// persistent manager up; bundles made through it are deleted in TearDown. Main thread.

#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/PersistentManager.h"

#include <gtest/gtest.h>

#include <vector>

class AssetBundleFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(nullptr,
                  ObjectTestSupport::PrepareTypeRegistry(AssetBundle::kPersistentTypeID, &RegisterAssetBundleClasses));
        CreatePersistentManager();
    }
    void TearDown() override
    {
        for (AssetBundle* bundle : m_Bundles)
            Object::Delete(bundle);
        m_Bundles.clear();
        DestroyPersistentManager();
    }

    AssetBundle& MakeBundle(const char* name = "")
    {
        AssetBundle* bundle = Object::Produce<AssetBundle>();
        bundle->m_AssetBundleName.Create(name, kMemString);
        m_Bundles.push_back(bundle);
        return *bundle;
    }

    // Adds a container entry whose preload run is the given ids, appended to the table.
    static void AddAsset(AssetBundle& bundle, const char* path, int32_t asset, std::vector<int32_t> preload = {})
    {
        AssetInfo info;
        info.preloadIndex = static_cast<int32_t>(bundle.m_PreloadTable.size());
        info.preloadSize = static_cast<int32_t>(preload.size());
        info.asset.SetInstanceID(asset);
        for (int32_t id : preload)
            bundle.m_PreloadTable.push_back(PPtr<Object>(id));
        bundle.m_Container.insert(AssetBundle::AssetMap::value_type(core::string(path), info));
    }

    std::vector<AssetBundle*> m_Bundles;
};
