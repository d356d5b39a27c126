// Feeds arbitrary bytes as the stored form of a sprite. The first byte picks the read: bit 0 the
// checked read (through the tree the running sprite describes) instead of the streamed one, bit 1
// the transfer flags word that marks the render data changed. The sprite read is then used as a
// loaded one is: after-load (id, atlas lookup), texture coordinates generated over its stored
// mesh with a texture of its own, bounds and UV rectangles, and written again; what it writes
// must read back without an error, and a reference held on its shared mesh keeps that mesh
// unchanged while the sprite writes its own. Then it is destroyed. A read may log; it must not crash, leak,
// hang, touch memory outside its buffers or allocate what the input does not hold.

#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/ObjectReading.h"
#include "Runtime/Renderers/Sprite.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
TypeTree* s_SpriteTree = nullptr;
Texture2D* s_Texture = nullptr;

bool ReadStreamed(const uint8_t* data, size_t size, uint32_t flags, Sprite& sprite)
{
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    BinaryReadTransfer transfer(flags);
    transfer.GetCursor().Open(reader, 0, size);
    sprite.VirtualTransferRead(transfer);
    const bool ok = !transfer.HasError();
    transfer.GetCursor().Close();
    return ok;
}

void ReadChecked(const uint8_t* data, size_t size, uint32_t flags, Sprite& sprite)
{
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    CheckedReadTransfer transfer(flags);
    transfer.SetupRead(reader, 0, size, *s_SpriteTree);
    TransferObjectCheckedRead(sprite, transfer);
    transfer.EndRead();
}

std::vector<uint8_t> Write(Sprite& sprite)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer transfer(0);
    transfer.GetCursor().Open(writer);
    sprite.VirtualTransferWrite(transfer);
    FuzzCheck(transfer.GetCursor().Finish());
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    if (!bytes.empty())
        writer.CopyTo(bytes.data());
    return bytes;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngineWithClasses(argc, argv,
                                 {&RegisterObjectModelClasses, &RegisterTextureClasses, &RegisterSpriteClasses});
    s_SpriteTree = new TypeTree();
    Sprite* sprite = Object::Produce<Sprite>();
    FuzzCheck(sprite != nullptr);
    GenerateObjectTypeTree(*sprite, *s_SpriteTree, 0);
    Object::Delete(sprite);
    s_Texture = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    FuzzCheck(s_Texture != nullptr && s_Texture->InitTexture(16, 8, kTexFormatARGB32, 0, 1));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool checked = (data[0] & 1) != 0;
    const uint32_t flags = (data[0] & 2) != 0 ? Sprite::kTransferFlagsMarkRenderDataChanged : 0u;
    Sprite* sprite = Object::Produce<Sprite>();
    FuzzCheck(sprite != nullptr);
    if (checked)
        ReadChecked(data + 1, size - 1, flags, *sprite);
    else
        ReadStreamed(data + 1, size - 1, flags, *sprite);

    sprite->AwakeFromLoad(kDidLoadFromDisk);
    SpriteRenderData& renderData = sprite->GetRenderData();
    renderData.texture = PPtr<Texture2D>(s_Texture);
    sprite->PrepareRenderData(false);
    renderData.GenerateUVs(true, sprite->GetPivot(), sprite->GetRect());
    sprite->GetBounds(Vector2f(0.5f, -0.5f), true, false);
    sprite->GetOuterUV();
    sprite->GetInnerUV();
    sprite->GetPadding();

    const std::vector<uint8_t> written = Write(*sprite);
    // A holder of the shared mesh (a render node) keeps it while the owner writes a new one.
    SharedMeshContents* held = renderData.RetainContents();
    const uint32_t heldVertices = held->vertexData.GetVertexCount();
    const size_t heldIndexBytes = held->indexBuffer.size();
    renderData.GetMesh().indexBuffer.clear();
    FuzzCheck(&renderData.GetMesh() != held);
    FuzzCheck(held->vertexData.GetVertexCount() == heldVertices && held->indexBuffer.size() == heldIndexBytes);
    held->Release();
    Sprite* again = Object::Produce<Sprite>();
    FuzzCheck(again != nullptr);
    FuzzCheck(ReadStreamed(written.data(), written.size(), 0, *again));
    Object::Delete(again);
    Object::Delete(sprite);
    return 0;
}
