// Writes the seed corpus of fuzz_spriteread: a default sprite and one with every stored field
// set (tags, outlines, a quad mesh with sub-mesh), each for the streamed and the checked read,
// and once with the flags word that marks the render data changed.

#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Renderers/Sprite.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/SeedWriter.h"

#include <cstring>

namespace
{
void Fill(Sprite& sprite)
{
    sprite.SetName("Ball");
    sprite.SetRect(Rectf(0, 0, 64, 32));
    sprite.SetOffset(Vector2f(4, -2));
    sprite.SetBorder(Vector4f(2, 2, 2, 2));
    sprite.SetPivot(Vector2f(0.5f, 0.5f));
    dynamic_array<core::string> tags;
    tags.push_back(core::string("ui"));
    sprite.SetAtlasTags(tags);
    dynamic_array<Vector2f> outline;
    outline.push_back(Vector2f(0, 0));
    outline.push_back(Vector2f(64, 0));
    outline.push_back(Vector2f(0, 32));
    sprite.GetPhysicsShapeForWriting().push_back(outline);
    SpriteRenderData& data = sprite.GetRenderData();
    data.textureRect = Rectf(0, 0, 64, 32);
    data.settingsRaw = 1u << kSpritePackingRotationShift;
    const uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelTexCoord0);
    data.GetMesh().vertexData.Resize(4, channels, ~channels, kSingleStreamLayout, kDefaultChannelFormats);
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    data.GetMesh().indexBuffer.assign(reinterpret_cast<const uint8_t*>(indices),
                                      reinterpret_cast<const uint8_t*>(indices) + sizeof(indices));
    SubMesh subMesh;
    subMesh.indexCount = 6;
    subMesh.vertexCount = 4;
    data.GetMesh().subMeshes.push_back(subMesh);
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
    registry->InitializeRuntimeTypes();

    return WritePlainAndFullObjectSeeds<Sprite>(folder, {0, 1, 2, 3}, &Fill) ? 0 : 1;
}
