// Generates the sliced or tiled mesh of a sprite renderer from arbitrary sizes, borders, pivots
// and pixel densities. The input is read as floats, in order: rectangle width and height, border
// left, bottom, right and top (pixels), pixels per unit, pivot x and y, renderer size x and y,
// the adaptive threshold; then one byte whose bit 0 picks tiled over sliced and bit 1 adaptive
// tiling. Missing bytes read as 0. The mesh is filled by the job and waited for; whatever the
// input, it must be one sub-mesh of triangles covering every index, its vertex count within what
// 16-bit indices address, and every index must lie within the vertices.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Renderers/Sprite.h"
#include "Runtime/Renderers/SpriteTiling.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
Texture2D* s_Texture = nullptr;

float ReadFloat(const uint8_t*& data, size_t& size)
{
    float value = 0.0f;
    const size_t n = size < sizeof(value) ? size : sizeof(value);
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngineWithClasses(argc, argv,
                                 {&RegisterObjectModelClasses, &RegisterTextureClasses, &RegisterSpriteClasses});
    s_Texture = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    FuzzCheck(s_Texture != nullptr && s_Texture->InitTexture(16, 8, kTexFormatARGB32, 0, 1));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    float v[12];
    for (float& value : v)
        value = ReadFloat(data, size);
    const uint8_t mode = size > 0 ? data[0] : 0;

    Sprite* sprite = Object::Produce<Sprite>();
    FuzzCheck(sprite != nullptr);
    sprite->SetRect(Rectf(0, 0, v[0], v[1]));
    sprite->SetBorder(Vector4f(v[2], v[3], v[4], v[5]));
    sprite->SetPixelsToUnits(v[6]);
    sprite->SetPivot(Vector2f(v[7], v[8]));
    SpriteRenderData& renderData = sprite->GetRenderData();
    renderData.texture = PPtr<Texture2D>(s_Texture);
    renderData.textureRect = Rectf(0, 0, v[0], v[1]);
    renderData.uvTransform = Vector4f(v[6], v[0] * v[7], v[6], v[1] * v[8]);

    SharedMeshContents* contents = VIREL_NEW(SharedMeshContents, kMemVertexData)(kMemVertexData);
    contents->AddRef();
    JobTicket ticket;
    GenerateSpriteTilingMesh(ticket, contents, Vector2f(v[9], v[10]),
                             (mode & 1) != 0 ? kSpriteDrawModeTiled : kSpriteDrawModeSliced, (mode & 2) != 0, *sprite,
                             v[11]);
    WaitForJobTicket(ticket);

    const uint32_t vertices = contents->vertexData.GetVertexCount();
    FuzzCheck(vertices <= kMaxSpriteTilingVertices);
    FuzzCheck(contents->subMeshes.size() == 1);
    FuzzCheck(contents->subMeshes[0].indexCount == contents->GetIndexCount());
    FuzzCheck(contents->subMeshes[0].vertexCount == vertices);
    const uint16_t* indices = contents->GetIndices();
    for (uint32_t i = 0; i < contents->GetIndexCount(); ++i)
        FuzzCheck(indices[i] < vertices);
    FuzzCheck(contents->GetRefCount() == 1);
    contents->Release();
    Object::Delete(sprite);
    return 0;
}
