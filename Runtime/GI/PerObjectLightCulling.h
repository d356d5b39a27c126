#pragma once
// Per-object light lists: for every visible render node of a camera, the visible lights that
// affect it, most important first, built into the cull results' shared data as one flat list of
// entries and a per-node offset table (node count + 1 entries; entry i starts node i's slice and
// has bit 31 set when lights beyond the directional, spot and point groups, i.e. the second spot
// and point groups, were added; the slice ends where entry i + 1 starts; the last entry is the
// total).
//
// The lists are built by one job per node range (about 500 node-light pairs a job, at most
// kMaxJobRanges), each writing only its range's entries and offsets, and one combine job after
// them that merges the ranges in order. BuildPerObjectLightLists runs on the main thread and
// leaves the group's ticket in the shared data's perObjectLightFence; the node queue and the
// visible lights must stay unchanged until the fence is done (the shared data waits for it
// before it goes away). BuildPerObjectLightListsImmediate builds the same lists on the calling
// thread without jobs: the plain path the jobs are checked against.
//
// Every visible light's shared light is a SharedLightData.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Jobs/JobRanges.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/RenderNodes/CullResults.h"

#include <cstdint>

class RenderNodeQueue;
class SharedLightData;
struct RenderNode;

// The node-light pairs one range job takes on.
constexpr uint64_t kObjectLightPairsPerJob = 500;
// Bit 31 of an offset: the slice holds lights of the second spot or point group.
constexpr uint32_t kObjectLightsBeyondDirectionalBit = 0x80000000u;

enum : int32_t
{
    kRenderPathVertexLit = 0,
    kRenderPathForward = 1,
    kRenderPathLegacyDeferred = 2,
    kRenderPathDeferred = 3,
};

struct ObjectLightListOptions
{
    // The device's shader capability level is 4 or less: in the deferred paths lightmapped
    // nodes then take their lights per object.
    bool lowShaderCapabilityLevel = false;
};

// The five consecutive groups of the visible lights: [begin[g], begin[g + 1]) is group g.
enum ObjectLightGroup
{
    kObjectLightGroupDirectional = 0,
    kObjectLightGroupSpot = 1,
    kObjectLightGroupPoint = 2,
    kObjectLightGroupOffScreenSpot = 3,
    kObjectLightGroupOffScreenPoint = 4,
    kObjectLightGroupCount = 5,
};
struct ObjectLightGroups
{
    uint32_t begin[kObjectLightGroupCount + 1];
};
// From the light counts, cut at the record count so that no group reaches past the records.
ObjectLightGroups GetObjectLightGroups(const ActiveLights& lights);

// The node ranges of the jobs for that many nodes and lights: (nodes x lights + 499) / 500 jobs
// wanted, split by BuildJobRanges (at most kMaxJobRanges). Returns the range count.
int BuildObjectLightJobRanges(JobRange* ranges, uint32_t nodeCount, uint32_t lightCount);

// Whether the node needs a list in the rendering path: every node below the deferred paths; in
// them a lightmapped node on a low shader level or under a mixed main light, a node lit by light
// probes, and a node with a transparent material or a shader that does not draw in the path.
bool NodeNeedsObjectLights(const RenderNode& node, int32_t renderingPath, const ActiveLights& lights,
                           const ObjectLightListOptions& options);

// Appends {light index, importance}: the light's base importance, 16 times for a shadowed
// directional light, falling off with distance from position for other lights, plus the bonus
// of its render mode.
void AddObjectLight(const ActiveLights& lights, const Vector3f& position, int32_t lightIndex,
                    dynamic_array<ObjectLightEntry>& entries);
// True when the spot light does not reach the node: not realtime on a lightmapped node, not in
// its culling mask, its sphere missing the node or the node outside its cone.
bool IsOutsideSpotLight(const VisibleLight& light, uint32_t layerBit, bool lightmapped, const RenderNode& node);

// The importance added for a light's render mode: 0 automatic, +1000 important, -1000 not
// important.
float GetRenderModeImportanceBias(int32_t renderMode);

// Nothing without visible nodes or lights (the fence stays empty and the lists are left as they
// are); otherwise submits the job group.
void BuildPerObjectLightLists(int32_t renderingPath, CullResultsSharedData& data,
                              const ObjectLightListOptions& options = ObjectLightListOptions());
void BuildPerObjectLightListsImmediate(int32_t renderingPath, CullResultsSharedData& data,
                                       const ObjectLightListOptions& options = ObjectLightListOptions());

// Has the cull results' shared data build its lists through BuildPerObjectLightLists (the
// library's registration installs it).
void InstallPerObjectLightCulling();
