// Feeds arbitrary shader text, as shader data would bring it, to the stage splitting and the
// GLSL source patches (text only, no GL). The first byte picks the capability flags that switch
// the patches. What must hold: the blocks and the remainder together never hold more than the
// source, an inserted text appears whole right after the header, the patches keep everything
// but the lines they mean to change, and the attribute binding never passes its maximum.

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderSourceSplitting.h"
#include "Runtime/GfxDevice/opengles/GLSLSourcePatching.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t switches = data[0];
    const core::string source(reinterpret_cast<const char*>(data + 1), size - 1);

    static const char* const kKeywords[] = {"VERTEX", "FRAGMENT", "GEOMETRY", "HULL", "DOMAIN"};
    core::string rest(source);
    for (const char* keyword : kKeywords)
    {
        core::string remainder;
        const core::string blocks = ExtractIfdefBlocks(keyword, rest, &remainder);
        FuzzCheck(blocks.size() + remainder.size() <= rest.size());
        FuzzCheck(remainder.size() <= rest.size());
        rest = remainder;
    }

    GLSLStageSources stages;
    SplitGLSLStages(source, stages);
    for (const core::string& stage : stages.stages)
    {
        FuzzCheck(stage.size() <= 2 * source.size());
        if (!stage.empty())
        {
            FuzzCheck(stage[0] != ' ' && stage[0] != '\n' && stage[0] != '\t');
            const char last = stage[stage.size() - 1];
            FuzzCheck(last != ' ' && last != '\n' && last != '\t');
        }
    }

    const size_t body = FindShaderBodyStart(source);
    FuzzCheck(body <= source.size());
    const core::string inserted = InsertAfterShaderHeader(source, "<INSERTED>");
    FuzzCheck(inserted.size() == source.size() + 10);
    FuzzCheck(std::memcmp(inserted.c_str() + body, "<INSERTED>", 10) == 0);

    GraphicsCaps caps;
    caps.isAdreno = (switches & 1) != 0;
    caps.isNVIDIA = (switches & 2) != 0;
    caps.hasVertexTextures = (switches & 4) != 0;
    caps.fragmentHighPrecision = (switches & 8) != 0;
    caps.textureCubeLodWorkaround = (switches & 16) != 0;
    const bool openGLES = (switches & 32) != 0;
    const bool retry = (switches & 64) != 0;

    const core::string& vertex = stages.stages[kGLSLVertex];
    const core::string patchedVertex = PatchVertexSource(vertex, caps);
    // Only the Adreno define is added; only one extension line is taken away.
    FuzzCheck(patchedVertex.size() <= vertex.size() + (caps.isAdreno ? 27 : 0));
    const core::string& fragment = stages.stages[kGLSLFragment];
    const core::string patchedFragment = PatchFragmentSource(fragment, openGLES, retry, caps);
    FuzzCheck(patchedFragment.size() <= fragment.size() + 25 + (caps.isAdreno ? 27 : 0));
    FuzzCheck(patchedFragment.size() >= fragment.size());

    (void)ParseClipDistanceMask(vertex);
    GLSLAttributeBinding binding;
    const int maxAttributes = 1 + (switches >> 4) % 15;
    FindVertexAttributes(vertex, maxAttributes, binding);
    FuzzCheck(binding.count <= maxAttributes);
    FuzzCheck(binding.overflowed == (binding.channelMask == 0xFFFFFFFFu));
    return 0;
}
