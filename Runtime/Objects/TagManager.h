#pragma once
// TagManager: the project-wide global manager (manager-table slot 2) that names three small
// vocabularies: tags (an integer id per name, the value a game object's tag holds), the 32
// layers (a name per layer index, used by layer masks) and sorting layers (an ordered list of
// named layers with stable unique ids that orders drawing). The built-in tags and layers are
// always present; the project's own come from the stored manager, and every load replaces the
// whole content through Reset.
//
// Threads: main thread only (loading of the global managers and script queries). The strings
// returned by reference live as long as the manager or, for unknown ids, for the whole process.
// Failure: a conflicting registration is logged (plain log entry with the manager's instance
// id) and the first registration wins; a layer index of 32 or more is a logged error and reads
// as the empty name. Nothing else fails and nothing is thrown.
//
// Stored form, version 2: "tags" (the project's tag names, ids 20000..30000 in id order),
// "layers" (all 32 layer names) and "m_SortingLayers" (each "name", then "uniqueID"). The
// transfer is written against a generic transfer that provides Transfer(value, name),
// SetVersion, IsReading, GetFlags, IsVersionOlderOrSame and, for the version-1 layer fields
// that may be missing, DidReadLastProperty. A reading transfer replaces an array's elements
// with the stored ones, default-constructing each before it is read.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Serialize/TransferBase.h"

#include <cstdint>
#include <cstdio>

struct SortingLayerEntry
{
    core::string name;
    // A stored entry without an id reads as 1; 0 is the "Default" layer.
    uint32_t uniqueID = 1;

    SortingLayerEntry() = default;
    SortingLayerEntry(const char* entryName, uint32_t id) : name(entryName), uniqueID(id) {}

    static const char* GetTypeString() { return "SortingLayerEntry"; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "name");
        transfer.Transfer(uniqueID, "uniqueID");
    }
};

class TagManager : public GlobalGameManager
{
    VIREL_DECLARE_OBJECT_CLASS(TagManager, GlobalGameManager)
    VIREL_DECLARE_SERIALIZE(TagManager)
    static constexpr int32_t kPersistentTypeID = 78;
    static constexpr int kSerializedVersion = 2;
    static constexpr int kLayerCount = 32;
    // Layers below this index are the engine's; the stored names of those are ignored.
    static constexpr int kFirstProjectLayer = 8;
    // The project's tags are numbered from here in the order they are stored.
    static constexpr int32_t kFirstProjectTagId = 20000;
    static constexpr int32_t kLastProjectTagId = 30000;
    static constexpr int32_t kDefaultSortingLayerId = 0;
    // What the name lookups return for a name nobody registered.
    static constexpr int32_t kUnknownName = -1;

    TagManager(MemoryLabel label, ObjectCreationMode mode);
    ~TagManager() override;

    // Back to the built-in tags and layers and the lone "Default" sorting layer.
    void Reset() override;
    bool HasAssetClassFlag() const override { return true; }

    // The first registration of a name and of an id wins; a conflict is logged.
    void RegisterTag(int32_t id, const core::string& name);
    // The caller passes an index of 0-31. The first name of a layer wins; a conflict is logged.
    void RegisterLayer(int32_t index, const core::string& name);

    // The name of a tag id; the empty string for an unknown id.
    const core::string& TagIdToName(int32_t id) const;
    // The id registered for a name; kUnknownName for an unknown or empty name.
    int32_t TagNameToId(const core::string& name) const;
    // The name of a layer (empty when unnamed); an index of 32 or more is a logged error.
    const core::string& GetLayerName(uint32_t index) const;
    // The index registered for a layer name; kUnknownName for an unknown or empty name.
    int32_t LayerNameToIndex(const core::string& name) const;

    // Sorting-layer positions are relative to the "Default" layer: negative positions are
    // drawn before it.
    uint32_t SortingLayerIdFromPosition(int32_t position) const;
    int32_t SortingLayerPositionFromId(uint32_t uniqueId) const;
    bool IsSortingLayerIdValid(uint32_t uniqueId) const;
    void EnsureDefaultSortingLayer();

    // The names other subsystems know these lookups by.
    const core::string& GetTagName(int32_t id) const { return TagIdToName(id); }
    uint32_t SortingLayerIdFromIndex(int32_t position) const { return SortingLayerIdFromPosition(position); }
    bool IsValidSortingLayerID(uint32_t uniqueId) const { return IsSortingLayerIdValid(uniqueId); }

    // In drawing order: earlier entries are drawn first.
    const dynamic_array<SortingLayerEntry>& GetSortingLayers() const { return m_SortingLayers; }
    // The index of the entry whose id is 0.
    int32_t GetDefaultSortingLayerPosition() const { return m_DefaultSortingLayerPosition; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

private:
    template <typename TransferFunction> void TransferReadFields(TransferFunction& transfer);
    template <typename TransferFunction> void TransferWriteFields(TransferFunction& transfer);
    void UpdateDefaultSortingLayerPosition();

    typedef core::map<core::string, int32_t, std::less<core::string>, kMemPermanent> NameToIntMap;
    typedef core::map<int32_t, core::string, std::less<int32_t>, kMemPermanent> IntToNameMap;

    NameToIntMap m_TagIdsByName;
    IntToNameMap m_TagNamesById;
    NameToIntMap m_LayerIndicesByName;
    core::string m_LayerNames[kLayerCount];
    dynamic_array<SortingLayerEntry> m_SortingLayers;
    int32_t m_DefaultSortingLayerPosition;
};

// The manager in slot 2, or null when the slot is empty or holds another class.
TagManager* GetTagManager();

// What a game object's tag reads as: the name of the tag id, or the empty string when the id is
// unknown or no tag manager is loaded.
const core::string& TagToString(uint32_t tag);
// The tag id of a name, or TagManager::kUnknownName when the name is unknown or no tag manager
// is loaded.
int32_t StringToTag(const core::string& name);

template <typename TransferFunction> void TagManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializedVersion);
    if (transfer.IsReading())
        TransferReadFields(transfer);
    else
        TransferWriteFields(transfer);
}

template <typename TransferFunction> void TagManager::TransferReadFields(TransferFunction& transfer)
{
    Reset();

    dynamic_array<core::string> tags(kMemTempAlloc);
    transfer.Transfer(tags, "tags");
    for (size_t i = 0; i < tags.size(); ++i)
        RegisterTag(kFirstProjectTagId + static_cast<int32_t>(i), tags[i]);

    if (transfer.IsVersionOlderOrSame(1))
    {
        // The first stored form kept each layer in a field of its own, any of which may be missing.
        for (int i = 0; i < kLayerCount; ++i)
        {
            char fieldName[64];
            std::snprintf(fieldName, sizeof(fieldName), i < kFirstProjectLayer ? "Builtin Layer %d" : "User Layer %d",
                          i);
            core::string layerName;
            transfer.Transfer(layerName, fieldName);
            if (!transfer.DidReadLastProperty())
                continue;
            // A project layer is empty after the reset, so registering both names it and puts
            // it in the name map.
            if (i < kFirstProjectLayer)
                m_LayerNames[i] = layerName;
            else
                RegisterLayer(i, layerName);
        }
    }
    else
    {
        dynamic_array<core::string> layers(kMemTempAlloc);
        transfer.Transfer(layers, "layers");
        const size_t end = layers.size() < static_cast<size_t>(kLayerCount) ? layers.size() : kLayerCount;
        for (size_t i = kFirstProjectLayer; i < end; ++i)
            RegisterLayer(static_cast<int32_t>(i), layers[i]);
    }

    transfer.Transfer(m_SortingLayers, "m_SortingLayers");
    EnsureDefaultSortingLayer();
    UpdateDefaultSortingLayerPosition();
}

template <typename TransferFunction> void TagManager::TransferWriteFields(TransferFunction& transfer)
{
    // A serialized file leaves the empty tag names out.
    const bool leaveOutEmpty = (transfer.GetFlags() & kTransferFileData) != 0;
    dynamic_array<core::string> tags(kMemTempAlloc);
    for (IntToNameMap::const_iterator it = m_TagNamesById.lower_bound(kFirstProjectTagId);
         it != m_TagNamesById.end() && it->first <= kLastProjectTagId; ++it)
    {
        if (!(leaveOutEmpty && it->second.empty()))
            tags.push_back(it->second);
    }
    transfer.Transfer(tags, "tags");

    dynamic_array<core::string> layers(kMemTempAlloc);
    for (int i = 0; i < kLayerCount; ++i)
        layers.push_back(m_LayerNames[i]);
    transfer.Transfer(layers, "layers");

    transfer.Transfer(m_SortingLayers, "m_SortingLayers");
}
