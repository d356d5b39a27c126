/*
 * Ties a shadow map's shared data to its light and cascade job: construction takes the light
 * reference, and destruction waits for the job before giving anything back.
 */
#include "Runtime/Lighting/ShadowMapJob.h"

#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/GI/SharedLightData.h"

ShadowMapJobHeader::ShadowMapJobHeader(MemoryLabel label, SharedLightData* sharedLight)
    : Arg(label), ShadowMapJobData(label)
{
    light = sharedLight;
    if (light != nullptr)
        light->AddRef();
}

ShadowMapJobHeader::~ShadowMapJobHeader()
{
    // A cascade job still running writes into this header.
    WaitForJobTicket(cascadeFence);
    SharedLightData* held = light;
    light = nullptr;
    if (held != nullptr)
        held->Release();
    // Safe only after the wait above, as the job reads the nodes and fills both lists.
    casterNodes.Release();
    casterDraws.release_storage();
    casterRanges.release_storage();
}

ShadowMapJobHeaderScratch::ShadowMapJobHeaderScratch(MemoryLabel label)
    : ArgScratch(label), passState(label), ranges(label)
{
}

void ShadowMapJobHeaderScratch::ReleaseExecutionReferences()
{
    device = nullptr;
}
