#pragma once
// ShadowMapJobHeader: everything one shadowed light's map is made from, shared by the main
// thread (PrepareShadowMap fills it, RenderShadowMap reads it), the light's cascade job (which
// writes the caster lists, bounds and splits into it before its fence) and the asynchronous
// commands that draw its casters. Created with one reference under the job-temporary label; the
// render loop and each device command hold one; the last release destroys it, dropping the
// light's reference and the caster nodes.
//
// ShadowMapJobHeaderScratch: one batch of a split's caster draws: the pass state it draws with,
// its copies of its caster ranges and the split (or cube face) it draws into.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/Lighting/ShadowCascadeJob.h"
#include "Runtime/Lighting/ShadowMaps.h"
#include "Runtime/Shaders/ShaderPassState.h"

#include <cstdint>

class SharedLightData;

class ShadowMapJobHeader : public GfxDeviceAsyncCommand::Arg, public ShadowMapJobData
{
public:
    // Holds one more reference on the light (none for a null light).
    ShadowMapJobHeader(MemoryLabel label, SharedLightData* light);

    // The build allows dynamic batching of the casters.
    bool dynamicBatching = false;

protected:
    // Waits for a cascade job still writing into it, then drops the light's reference.
    ~ShadowMapJobHeader() override;
};

class ShadowMapJobHeaderScratch : public GfxDeviceAsyncCommand::ArgScratch
{
public:
    explicit ShadowMapJobHeaderScratch(MemoryLabel label);
    void ReleaseExecutionReferences() override;

    ShaderPassState passState;
    dynamic_array<ShadowCasterRange> ranges;
    int32_t split = 0;
    bool dynamicBatching = false;
};
