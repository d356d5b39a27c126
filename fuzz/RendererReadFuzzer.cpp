// Feeds arbitrary bytes as the stored form of a sprite renderer or a trail renderer. The first
// byte picks the read: bit 0 the checked read (through the tree the running class describes)
// instead of the streamed one, bit 1 a trail renderer instead of a sprite renderer, bit 2 (with
// bits 0 and 1) the trail's version-1 form of widths and colours. A sprite renderer read is then
// used as a loaded one is: after-load with a sprite of its own (size, bounds, tiling mesh and
// material properties), its bounds and render data asked for. A trail renderer read is checked
// for consistency, records points and expires them. Either is written again; what it writes must
// read back without an error and write the same bytes. Then it is destroyed. A read may log; it must not crash, leak,
// hang, touch memory outside its buffers or allocate what the input does not hold.

#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/ObjectReading.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Renderers/SpriteRenderer.h"
#include "Runtime/Renderers/Testing/TrailTestSupport.h"
#include "Runtime/Renderers/TrailRenderer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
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
TypeTree* s_TrailTree = nullptr;
TypeTree* s_OldTrailTree = nullptr;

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

void ReadChecked(const uint8_t* data, size_t size, const TypeTree& tree, Object& object)
{
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    CheckedReadTransfer transfer(0);
    transfer.SetupRead(reader, 0, size, tree);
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
                                  &RegisterRendererClasses, &RegisterSpriteRendererClass, &RegisterTrailRendererClass});
    s_Tree = new TypeTree();
    SpriteRenderer* renderer = Object::Produce<SpriteRenderer>();
    FuzzCheck(renderer != nullptr);
    GenerateObjectTypeTree(*renderer, *s_Tree, 0);
    Object::Delete(renderer);
    s_TrailTree = new TypeTree();
    TrailRenderer* trail = Object::Produce<TrailRenderer>();
    FuzzCheck(trail != nullptr);
    GenerateObjectTypeTree(*trail, *s_TrailTree, 0);
    Object::Delete(trail);
    s_OldTrailTree = new TypeTree();
    StoredTrailVersion1 old;
    TypeTreeTransfer describe(*s_OldTrailTree, 0);
    describe.TransferRoot(old, StoredTrailVersion1::GetTypeString());
    s_Sprite = MakeSprite();
    return 0;
}

namespace
{
void CheckWritesBack(Object& object, Object& again)
{
    const std::vector<uint8_t> written = Write(object);
    FuzzCheck(ReadStreamed(written.data(), written.size(), again));
    FuzzCheck(Write(again) == written);
}

void FuzzSpriteRenderer(const uint8_t* data, size_t size, bool checked)
{
    SpriteRenderer* renderer = Object::Produce<SpriteRenderer>();
    FuzzCheck(renderer != nullptr);
    if (checked)
        ReadChecked(data, size, *s_Tree, *renderer);
    else
        ReadStreamed(data, size, *renderer);
    // Whatever sprite the bytes name, the renderer draws the fuzzer's own.
    renderer->SetSprite(s_Sprite->GetInstanceID());
    renderer->AwakeFromLoad(kDidLoadFromDisk);
    renderer->ComputeLocalBounds();
    renderer->GetRenderData();
    renderer->IsReadyForRendering();
    SpriteRenderer* again = Object::Produce<SpriteRenderer>();
    FuzzCheck(again != nullptr);
    CheckWritesBack(*renderer, *again);
    Object::Delete(again);
    Object::Delete(renderer);
}

void FuzzTrailRenderer(const uint8_t* data, size_t size, bool checked, bool old)
{
    TrailRenderer* trail = Object::Produce<TrailRenderer>();
    FuzzCheck(trail != nullptr);
    if (checked)
        ReadChecked(data, size, old ? *s_OldTrailTree : *s_TrailTree, *trail);
    else
        ReadStreamed(data, size, *trail);
    trail->CheckConsistency();
    const LineParameters& parameters = trail->GetParameters();
    FuzzCheck(parameters.widthMultiplier >= 0.0f);
    FuzzCheck(parameters.numCornerVertices >= 0 && parameters.numCornerVertices <= 90);
    FuzzCheck(parameters.numCapVertices >= 0 && parameters.numCapVertices <= 90);
    for (int i = 0; i < 4; ++i)
        trail->AddPoint(Vector3f(float(i), 0.0f, 0.0f));
    trail->RemoveExpiredPoints(false);
    trail->UpdatePointBounds(Vector3f(0.0f, 0.0f, 0.0f));
    TrailRenderer* again = Object::Produce<TrailRenderer>();
    FuzzCheck(again != nullptr);
    CheckWritesBack(*trail, *again);
    Object::Delete(again);
    Object::Delete(trail);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool checked = (data[0] & 1) != 0;
    if ((data[0] & 2) != 0)
        FuzzTrailRenderer(data + 1, size - 1, checked, checked && (data[0] & 4) != 0);
    else
        FuzzSpriteRenderer(data + 1, size - 1, checked);
    return 0;
}
