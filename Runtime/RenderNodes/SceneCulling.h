#pragma once
// Scene culling jobs: the visible renderers of a pass's five renderer sources, found in jobs.
// Each source's candidates are split into ranges (at least 256 candidates a job, at most 16 jobs
// a source); a range keeps the candidates that are visible (SceneNodeCulling.h), not shadows-only,
// inside the culling planes and within their layer's cull distance, writing them from its own
// start in the source's list; one combine step after every range moves each source's survivors
// together in range order, so every list comes out ascending. Dynamic renderers that are not
// dynamic occludees skip the plane and distance tests. No occlusion-culling module exists, so
// the output's use-occlusion flag stays clear.
//
// Main thread: scheduling. The parameters and the output (with lists allocated to their
// candidate counts) must stay in place, unchanged, until the fence is done.

#include "Runtime/Core/Jobs/JobTypes.h"

#include <cstdint>

struct CullingOutput;
struct IndexList;
struct SceneCullingParameters;

constexpr uint32_t kMinSceneCullingCandidatesPerJob = 256;

// Submits the culling of every source with candidates after the dependency and leaves its ticket
// in fence; with no candidates at all nothing is submitted and the lists are left empty.
void ScheduleSceneCulling(JobTicket& fence, JobTicket dependency, const SceneCullingParameters& parameters,
                          CullingOutput& output);

// Appends b's indices to a (which must have room) and sorts a ascending.
void AppendAndSortIndices(IndexList& a, const IndexList& b);
