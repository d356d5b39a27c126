#pragma once
// The shadow cull data of a camera's culling: what the shadow-caster culling, the cascade jobs
// and the receivers' shadow range read of the camera, filled once per cull on the main thread
// before those jobs start. With stable fit (projection mode 1) the shadow range is a sphere
// ahead of the camera that holds the shadow distance's part of the view; with close fit the
// plane at the shadow distance bounds it.

#include <cstdint>

class Camera;
class CullResults;
struct SceneCullingParameters;
struct ShadowCullData;

void SetupShadowCullData(const Camera& camera, const SceneCullingParameters& parameters, CullResults& results,
                         int32_t projectionMode, ShadowCullData& out, float shadowDistance);
