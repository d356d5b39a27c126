// Writes the seed corpus of fuzz_rendererread: a default sprite renderer and one with every
// stored field set (tint, flips, tiled draw mode with adaptive tiling, size, mask interaction),
// each for the streamed and the checked read.

#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Renderers/SpriteRenderer.h"
#include "Runtime/Renderers/SpriteTiling.h"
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
    registry->InitializeRuntimeTypes();

    return WritePlainAndFullObjectSeeds<SpriteRenderer>(folder, {0, 1}, &Fill) ? 0 : 1;
}
