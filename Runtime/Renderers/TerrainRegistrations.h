#pragma once
// The start-up registrations of the terrain, tree-billboard, detail-grass and tilemap renderers,
// which this engine does not have: the shader property names they use and the messages they
// send are registered all the same, so that property ids and message indices come out numbered
// as they would with those renderers present. Also their two start-up objects: sixteen empty
// vertex-buffer slots and an empty list head. Nothing else uses them.

#include <cstddef>
#include <cstdint>

class MessageDescriptor;
class TypeRegistry;

// The names in registration order, "_MainTex" among them more than once.
const char* const* GetTerrainPropertyNames(size_t& count);
// The id each name got; -1 before the property names start.
int32_t GetTerrainPropertyNameID(size_t index);

extern MessageDescriptor kOnTerrainChanged;
extern MessageDescriptor kOnTilemapChanged;
extern MessageDescriptor kOnTilemapTilePreChange;
extern MessageDescriptor kOnTilemapTileChanged;

// One of the sixteen start-up vertex-buffer slots (null outside start-up and cleanup).
struct TerrainVertexSlot
{
    uint64_t count;
    void* buffer;
};
TerrainVertexSlot* GetTerrainVertexSlots();

// Queues the property names and adds the slots' start-up record; the messages go with the class
// registration below.
void RegisterTerrainRegistrations();
void RegisterTerrainMessages(TypeRegistry& registry);
