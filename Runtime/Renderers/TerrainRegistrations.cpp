/*
 * Registers a fixed set of shader property names and four message descriptors, and looks after a
 * small block of vertex slots. RegisterTerrainRegistrations resolves the names into an id array
 * parallel to the name table, then hands over the pair of callbacks that create and destroy the
 * slots. RegisterTerrainMessages is a separate step for the descriptors. The getters read this
 * shared static state, so their answers depend on which of these steps have run.
 */
#include "Runtime/Renderers/TerrainRegistrations.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/Objects/Messages.h"

#include <cstring>

namespace
{
// The position in this table is the key: entry i belongs to s_TerrainPropertyIDs[i]. Repeated
// names keep their own places, as "_MainTex" does at 0 and 2, so removing a duplicate would shift
// each later index and moving an entry would change the registration order.
const char* const kTerrainPropertyNames[] = {
    // Detail and grass.
    "_MainTex",
    "_Cutoff",
    "_MainTex",
    "_maxDistanceSqr",
    "_CameraPosition",
    "_WaveAndDistance",
    "_WavingTint",
    "_CameraRight",
    "_CameraUp",
    // Tree wind.
    "_ST_WindVector",
    "_ST_WindGlobal",
    "_ST_WindBranch",
    "_ST_WindBranchTwitch",
    "_ST_WindBranchWhip",
    "_ST_WindBranchAnchor",
    "_ST_WindBranchAdherences",
    "_ST_WindTurbulences",
    "_ST_WindLeaf1Ripple",
    "_ST_WindLeaf1Tumble",
    "_ST_WindLeaf1Twitch",
    "_ST_WindLeaf2Ripple",
    "_ST_WindLeaf2Tumble",
    "_ST_WindLeaf2Twitch",
    "_ST_WindFrondRipple",
    "_ST_WindAnimation",
    "_WindEnabled",
    // Terrain splat maps.
    "_Control",
    "_SpecColor",
    "_Shininess",
    "_SpecularTex",
    "_MetallicTex",
    "_Splat0",
    "_Splat1",
    "_Splat2",
    "_Splat3",
    "_Normal0",
    "_Normal1",
    "_Normal2",
    "_Normal3",
    "_Specular0",
    "_Specular1",
    "_Specular2",
    "_Specular3",
    "_Metallic0",
    "_Metallic1",
    "_Metallic2",
    "_Metallic3",
    "_Smoothness0",
    "_Smoothness1",
    "_Smoothness2",
    "_Smoothness3",
    "_MainTex",
    // Terrain wind.
    "_Wind",
    "_WindQuality",
    "_WindEnabled",
    // Tree lighting and billboards.
    "_WindQuality",
    "_TerrainTreeLightDirections",
    "_TerrainTreeLightColors",
    "_TreeBillboardCameraRight",
    "_TreeBillboardCameraUp",
    "_TreeBillboardCameraFront",
    "_TreeBillboardCameraPos",
    "_TreeBillboardDistances",
    // Texture pair.
    "_MainTex",
    "_MainTex_TexelSize",
};
// Derived from the table, so the id array and the loop over it grow along with the names.
constexpr size_t kTerrainPropertyCount = sizeof(kTerrainPropertyNames) / sizeof(kTerrainPropertyNames[0]);
// Static targets: names asked for before the property names start are filled at their start.
FastPropertyName s_TerrainPropertyIDs[kTerrainPropertyCount];

// The parameter types of the terrain and tilemap messages: classes no library registers.
constexpr int32_t kTerrainChangedFlagsTypeID = 218;
constexpr int32_t kTilemapTileChangeTypeID = 19719;

// Allocation, clearing and cleanup all use this count, so they cover the same slots.
constexpr int kTerrainVertexSlotCount = 16;
TerrainVertexSlot* s_VertexSlots = nullptr;

// A link of a circular, doubly linked list. The list is empty when its head points to itself both
// ways, which spares insertion and removal any null checks.
struct TerrainListHead
{
    TerrainListHead* next;
    TerrainListHead* previous;
};
TerrainListHead s_TerrainList = {&s_TerrainList, &s_TerrainList};

// Zeroing the block gives each slot a count of 0 and a null buffer, and cleanup relies on that
// null to recognize a slot that holds nothing.
void CreateTerrainVertexSlots(void*)
{
    void* memory = VIREL_MALLOC_ALIGNED(kMemDefault, sizeof(TerrainVertexSlot) * kTerrainVertexSlotCount, 16);
    std::memset(memory, 0, sizeof(TerrainVertexSlot) * kTerrainVertexSlotCount);
    s_VertexSlots = static_cast<TerrainVertexSlot*>(memory);
}

void DestroyTerrainVertexSlots(void*)
{
    // Makes a call without a matching creation, or a second call, do nothing.
    if (s_VertexSlots == nullptr)
        return;
    // Buffers go back under kMemVertexData, so a buffer placed in a slot must be allocated under
    // that label and belongs to the slot from then on. This has to come before the slot array
    // itself is freed.
    for (int i = 0; i < kTerrainVertexSlotCount; ++i)
        if (s_VertexSlots[i].buffer != nullptr)
            VIREL_FREE(kMemVertexData, s_VertexSlots[i].buffer);
    VIREL_FREE(kMemDefault, s_VertexSlots);
    // Clearing the pointer makes GetTerrainVertexSlots return null again and allows a later
    // creation to start afresh.
    s_VertexSlots = nullptr;
    s_TerrainList.next = s_TerrainList.previous = &s_TerrainList;
}
} // namespace

MessageDescriptor kOnTerrainChanged("OnTerrainChanged", kSendToScripts,
                                    MessageDescriptor::ByPersistentTypeID{kTerrainChangedFlagsTypeID},
                                    "TerrainChangedFlags");
// Declares the same parameter type ID as OnTerrainChanged, but without the option to send to
// scripts.
MessageDescriptor kOnTilemapChanged("OnTilemapChanged", kMessageNoOptions,
                                    MessageDescriptor::ByPersistentTypeID{kTerrainChangedFlagsTypeID});
// The leading k is part of the name string itself here and in the next descriptor, unlike the two
// above.
MessageDescriptor kOnTilemapTilePreChange("kOnTilemapTilePreChange", kMessageNoOptions,
                                          MessageDescriptor::ByPersistentTypeID{kTilemapTileChangeTypeID});
MessageDescriptor kOnTilemapTileChanged("kOnTilemapTileChanged", kMessageNoOptions,
                                        MessageDescriptor::ByPersistentTypeID{kTilemapTileChangeTypeID});

// Hands out the static table itself; the caller must not free it.
const char* const* GetTerrainPropertyNames(size_t& count)
{
    count = kTerrainPropertyCount;
    return kTerrainPropertyNames;
}

// The index is a position in the name table, not a property id. Positions past the end give -1,
// and so does a negative number passed in, because it converts to a huge size_t.
int32_t GetTerrainPropertyNameID(size_t index)
{
    return index < kTerrainPropertyCount ? s_TerrainPropertyIDs[index].index : -1;
}

TerrainVertexSlot* GetTerrainVertexSlots()
{
    return s_VertexSlots;
}

// The ids are set at once, in table order. The slots are merely scheduled: they come into being
// when the registered creation callback runs.
void RegisterTerrainRegistrations()
{
    for (size_t i = 0; i < kTerrainPropertyCount; ++i)
        s_TerrainPropertyIDs[i].SetFromName(kTerrainPropertyNames[i]);
    RegisterRuntimeInitializeAndCleanup::Register(&CreateTerrainVertexSlots, &DestroyTerrainVertexSlots, 0);
}

void RegisterTerrainMessages(TypeRegistry&)
{
    // The order of these four calls matters, since message indices follow registration. The
    // registry argument is not used.
    RegisterMessage(kOnTerrainChanged);
    RegisterMessage(kOnTilemapChanged);
    RegisterMessage(kOnTilemapTilePreChange);
    RegisterMessage(kOnTilemapTileChanged);
}
