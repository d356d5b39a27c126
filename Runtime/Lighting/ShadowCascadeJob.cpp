#include "Runtime/Lighting/ShadowCascadeJob.h"

const ShadowCubeFace kShadowCubeFaces[6] = {
    {Vector3f(1.0f, 0.0f, 0.0f), Vector3f(0.0f, -1.0f, 0.0f)},
    {Vector3f(-1.0f, 0.0f, 0.0f), Vector3f(0.0f, -1.0f, 0.0f)},
    {Vector3f(0.0f, 1.0f, 0.0f), Vector3f(0.0f, 0.0f, 1.0f)},
    {Vector3f(0.0f, -1.0f, 0.0f), Vector3f(0.0f, 0.0f, -1.0f)},
    {Vector3f(0.0f, 0.0f, 1.0f), Vector3f(0.0f, -1.0f, 0.0f)},
    {Vector3f(0.0f, 0.0f, -1.0f), Vector3f(0.0f, -1.0f, 0.0f)},
};

ShadowMapJobData::ShadowMapJobData(MemoryLabel label) : casterDraws(label), casterRanges(label), casterNodes(label)
{
    for (int i = 0; i < kMaxShadowCascades; ++i)
    {
        worldToShadow[i].SetZero();
        splitSpheres[i] = Vector4f(0.0f, 0.0f, 0.0f, -HUGE_VALF);
    }
    for (int i = 0; i < 6; ++i)
        cubeViews[i] = Matrix4x4f::identity;
}
