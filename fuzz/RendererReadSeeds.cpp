// Writes the seed corpus of fuzz_rendererread: a default sprite renderer and one with every
// stored field set (tint, flips, tiled draw mode with adaptive tiling, size, mask interaction),
// a default trail renderer and one with its parameters set, each for the streamed and the
// checked read.

#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Renderers/SpriteRenderer.h"
#include "Runtime/Renderers/SpriteTiling.h"
#include "Runtime/Renderers/TrailRenderer.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/SeedWriter.h"

namespace
{
void Fill(SpriteRenderer& renderer)
{
    renderer.SetColor(ColorRGBA(1.0f, 0.5f, 0.25f, 0.75f));
    renderer.SetFlips(true, true);
    renderer.SetTiling(kSpriteDrawModeTiled, Vector2f(3.0f, 2.0f), 1, 0.25f);
    renderer.SetMaskInteraction(1);
}

void FillTrail(TrailRenderer& trail)
{
    trail.Reset();
    trail.SetAutodestruct(true);
    LineParameters& parameters = trail.GetWritableParameters();
    parameters.widthMultiplier = 0.5f;
    parameters.numCornerVertices = 3;
    parameters.numCapVertices = 2;
    parameters.alignment = 1;
}
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    StartFuzzedEngine(&argc, &argv);
    TypeRegistry* registry = GetTypeRegistry();
    RegisterObjectModelClasses(*registry);
    RegisterTextureClasses(*registry);
    RegisterSpriteClasses(*registry);
    RegisterRendererClasses(*registry);
    RegisterSpriteRendererClass(*registry);
    RegisterTrailRendererClass(*registry);
    registry->InitializeRuntimeTypes();

    const bool sprites = WritePlainAndFullObjectSeeds<SpriteRenderer>(folder, {0, 1}, &Fill);
    const bool trails = WritePlainAndFullObjectSeeds<TrailRenderer>(folder, {2, 3}, &FillTrail);
    return sprites && trails ? 0 : 1;
}
