#pragma once
// The Metal device's samplers and texture bindings. Metal keeps no sampling state with a
// texture: each texture slot of a stage takes a texture, and each sampler slot a sampler state
// made from the texture record's sampler key, cached per distinct key. Bindings that did not
// change are skipped, compared by the texture object (a re-uploaded id has a new one) and by
// key; a new render encoder gets every remembered texture and every sampler slot again.
// A texture sampled with comparison compares in the engine's depth direction (greater-or-equal
// with reversed depth, less-or-equal otherwise).
//
// One, in the device; used on the thread that owns it. Stage 0 compute, 1 vertex, 2 fragment.

#include "Kits/Metal/MTLObject.h"
#include "Kits/Metal/MTLSamplerState.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/metal/MetalTextures.h"

class MTLComputeCommandEncoder;
class MTLRenderCommandEncoder;

enum MetalShaderStage
{
    kMetalStageCompute = 0,
    kMetalStageVertex = 1,
    kMetalStageFragment = 2,
};

class MetalTextureBindings
{
public:
    enum
    {
        kTextureSlots = 32,
        kSamplerSlots = 16,
    };

    // The cached sampler of the key, made on first use; null, logged, when none can be made.
    MTLSamplerState* GetSamplerState(const MetalSamplerKey& key);
    // The 4 x 4 transparent black texture with a point, clamp sampler, made on first use.
    const MetalTextureRecord* GetDefaultTextureRecord();
    // False, binding nothing, for id 0; an id without a record binds the default texture.
    bool BindTexture(int stage, int slot, int samplerSlot, TextureHandle handle, MTLRenderCommandEncoder* render,
                     MTLComputeCommandEncoder* compute);
    // Every remembered vertex and fragment texture, and all sampler slots, on a new encoder.
    void ReapplyTextureBindings(MTLRenderCommandEncoder* encoder);
    size_t GetSamplerCount() const { return m_Samplers.size(); }
    // Drops the samplers and the default texture (the device's end).
    void Release();

private:
    // The texture an id binds: its own, the default one for an id without a record, or none for
    // id 0.
    const MetalTextureRecord* RecordOrDefault(TextureHandle handle);
    struct Slot
    {
        // None until bound: a new encoder rebinds only the slots that hold an id.
        TextureHandle handle = TextureHandle();
        MTLStrong<MTLTexture> texture; // what was bound, kept so its address is not reused
    };
    struct KeyLess
    {
        bool operator()(const MetalSamplerKey& a, const MetalSamplerKey& b) const;
    };
    struct StageState
    {
        Slot textures[kTextureSlots];
        MetalSamplerKey samplerKeys[kSamplerSlots] = {};
    };

    core::map<MetalSamplerKey, MTLStrong<MTLSamplerState>, KeyLess> m_Samplers;
    StageState m_Stages[3];
    MetalTextureRecord m_DefaultRecord = {};
};
