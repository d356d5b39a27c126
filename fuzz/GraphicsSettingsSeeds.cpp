// Writes the seed corpus of fuzz_graphicssettings: default settings and settings with every stored
// field set (built-in shaders, shader lists, tiers, two platforms' defines, the light flags), each
// for the streamed read, the checked read and the checked read of version-10 data.

#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/SeedWriter.h"

namespace
{
void Fill(GraphicsSettings& settings)
{
    for (int type = 0; type < kBuiltinShaderTypeCount; ++type)
    {
        settings.GetBuiltinShaderSettings(type).m_Mode = type % 3;
        settings.GetBuiltinShaderSettings(type).m_Shader.SetInstanceID(10 + type);
    }
    settings.m_AlwaysIncludedShaders.push_back(PPtr<Shader>(30));
    settings.m_PreloadedShaders.push_back(PPtr<ShaderVariantCollection>(31));
    settings.m_SpritesDefaultMaterial.SetInstanceID(32);
    settings.m_CustomRenderPipeline.SetInstanceID(33);
    settings.m_TransparencySortMode = 3;
    settings.m_TransparencySortAxis = Vector3f(0, 1, 0);
    for (int tier = 0; tier < GraphicsSettings::kTierCount; ++tier)
    {
        TierGraphicsSettings& entry = settings.GetTierSettings(tier);
        entry.renderingPath = tier;
        entry.hdrMode = 1 + tier % 2;
        entry.useCascadedShadowMaps = entry.useHDR = true;
    }
    for (int32_t platform : {9, 11})
    {
        PlatformShaderDefines defines;
        defines.shaderPlatform = platform;
        defines.defines[0] = 0x3;
        defines.defines[2] = 0x80000000u;
        settings.m_ShaderDefinesPerShaderCompiler.push_back(defines);
    }
    settings.SetLightsUseLinearIntensity(true);
    settings.SetLightsUseColorTemperature(true);
}
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    StartFuzzedEngineWithClasses(&argc, &argv, {&RegisterObjectModelClasses, &RegisterGraphicsSettingsClasses});

    return WritePlainAndFullObjectSeeds<GraphicsSettings>(folder, {0, 1, 3}, &Fill) ? 0 : 1;
}
