#pragma once
// ShaderVariantCollection: a list of shader variants to make ready before they are first drawn,
// each a shader with the keyword sets and pass types it will be drawn with. WarmUp applies every
// listed pass once on the main-thread device and draws a degenerate triangle with it, so that
// the GPU programs are made and the driver has compiled them before the frame that needs them.
// This is the least record the warm-up needs: the collection asset's stored form and its
// editing come later.
//
// Threads: main thread, where the device is driven. Failures (no device, a device that cannot
// draw, a shader that does not resolve) leave the variants cold; nothing is logged for them.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Objects/PPtr.h"

#include <cstdint>

class Shader;

struct ShaderVariantCollectionVariant
{
    ShaderKeywordSet keywords;
    int32_t passType = 0; // ShaderPassType; 14 or more is never warmed up
};

class ShaderVariantCollection
{
public:
    // The class stored references to a collection name.
    static const char* GetTypeString() { return "ShaderVariantCollection"; }

    struct ShaderEntry
    {
        PPtr<Shader> shader;
        dynamic_array<ShaderVariantCollectionVariant> variants{kMemShader};
    };

    // Adds the variant under the shader's entry (made when new).
    void Add(PPtr<Shader> shader, const ShaderKeywordSet& keywords, int32_t passType);
    bool IsEmpty() const { return m_Shaders.empty(); }
    bool IsWarmedUp() const { return m_WarmedUp; }
    const core::vector<ShaderEntry, kMemShader>& GetShaders() const { return m_Shaders; }

    // Once per collection: applies every normal pass of each listed variant's pass type in the
    // sub-shaders within the global maximum LOD, with the variant's keywords, and draws with it.
    void WarmUp();

private:
    core::vector<ShaderEntry, kMemShader> m_Shaders;
    bool m_WarmedUp = false;
};
