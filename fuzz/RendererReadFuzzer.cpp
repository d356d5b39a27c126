// Feeds arbitrary bytes as the stored form of a sprite renderer. The first byte picks the read:
// bit 0 the checked read (through the tree the running class describes) instead of the streamed
// one. The renderer read is then used as a loaded one is: after-load with a sprite of its own
// (size, bounds, tiling mesh and material properties), its bounds and render data asked for,
// and written again; what it writes must read back without an error and write the same bytes.
// Then it is destroyed. A read may log; it must not crash, leak, hang, touch memory outside its
// buffers or allocate what the input does not hold.

#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/ObjectReading.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Renderers/SpriteRenderer.h"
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
TypeTree* s_Tree = nullptr;
Sprite* s_Sprite = nullptr;

bool ReadStreamed(const uint8_t* data, size_t size, Object& object)
{
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    BinaryReadTransfer transfer(0);
    transfer.GetCursor().Open(reader, 0, size);
    object.VirtualTransferRead(transfer);
    const bool ok = !transfer.HasError();
    transfer.GetCursor().Close();
    return ok;
}

void ReadChecked(const uint8_t* data, size_t size, Object& object)
{
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    CheckedReadTransfer transfer(0);
    transfer.SetupRead(reader, 0, size, *s_Tree);
    TransferObjectCheckedRead(object, transfer);
    transfer.EndRead();
}

std::vector<uint8_t> Write(Object& object)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer transfer(0);
    transfer.GetCursor().Open(writer);
    object.VirtualTransferWrite(transfer);
    FuzzCheck(transfer.GetCursor().Finish());
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    if (!bytes.empty())
        writer.CopyTo(bytes.data());
    return bytes;
}

// A 16 x 8 texel sprite with a border, so that sliced and tiled meshes have work to do.
Sprite* MakeSprite()
{
    Texture2D* texture = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    FuzzCheck(texture != nullptr && texture->InitTexture(16, 8, kTexFormatARGB32, 0, 1));
    Sprite* sprite = Object::Produce<Sprite>();
    FuzzCheck(sprite != nullptr);
    sprite->SetRect(Rectf(0, 0, 16, 8));
    sprite->SetPixelsToUnits(8.0f);
    sprite->SetPivot(Vector2f(0.5f, 0.5f));
    sprite->SetBorder(Vector4f(2, 2, 2, 2));
    sprite->GetRenderData().texture = PPtr<Texture2D>(texture);
    sprite->GetRenderData().textureRect = Rectf(0, 0, 16, 8);
    sprite->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return sprite;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngineWithClasses(argc, argv,
                                 {&RegisterObjectModelClasses, &RegisterTextureClasses, &RegisterSpriteClasses,
                                  &RegisterRendererClasses, &RegisterSpriteRendererClass});
    s_Tree = new TypeTree();
    SpriteRenderer* renderer = Object::Produce<SpriteRenderer>();
    FuzzCheck(renderer != nullptr);
    GenerateObjectTypeTree(*renderer, *s_Tree, 0);
    Object::Delete(renderer);
    s_Sprite = MakeSprite();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    SpriteRenderer* renderer = Object::Produce<SpriteRenderer>();
    FuzzCheck(renderer != nullptr);
    if ((data[0] & 1) != 0)
        ReadChecked(data + 1, size - 1, *renderer);
    else
        ReadStreamed(data + 1, size - 1, *renderer);

    // Whatever sprite the bytes name, the renderer draws the fuzzer's own.
    renderer->SetSprite(s_Sprite->GetInstanceID());
    renderer->AwakeFromLoad(kDidLoadFromDisk);
    renderer->ComputeLocalBounds();
    renderer->GetRenderData();
    renderer->IsReadyForRendering();

    const std::vector<uint8_t> written = Write(*renderer);
    SpriteRenderer* again = Object::Produce<SpriteRenderer>();
    FuzzCheck(again != nullptr);
    FuzzCheck(ReadStreamed(written.data(), written.size(), *again));
    FuzzCheck(Write(*again) == written);
    Object::Delete(again);
    Object::Delete(renderer);
    return 0;
}
