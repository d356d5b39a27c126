// Feeds arbitrary bytes as the stored form of the graphics settings. The first byte picks the
// read: bit 0 the checked read (through the tree the running settings describe) instead of the
// streamed one, bit 1 a checked read whose tree says version 10 (the light flags are cleared).
// The settings read are then used as loaded ones are: every built-in shader type and tier looked
// up, the platform defines chosen and the collections preloaded (no device and no collections
// here, so both keep what they have), and written again; what they write must read back without
// an error and write the same bytes. A read may log; it must not crash, leak, hang, touch memory
// outside its buffers or allocate what the input does not hold.

#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/ObjectReading.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/TypeTree.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
TypeTree* s_Tree = nullptr;
TypeTree* s_OldTree = nullptr;

bool ReadStreamed(const uint8_t* data, size_t size, GraphicsSettings& settings)
{
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    BinaryReadTransfer transfer(0);
    transfer.GetCursor().Open(reader, 0, size);
    settings.VirtualTransferRead(transfer);
    const bool ok = !transfer.HasError();
    transfer.GetCursor().Close();
    return ok;
}

void ReadChecked(const uint8_t* data, size_t size, const TypeTree& tree, GraphicsSettings& settings)
{
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    CheckedReadTransfer transfer(0);
    transfer.SetupRead(reader, 0, size, tree);
    TransferObjectCheckedRead(settings, transfer);
    transfer.EndRead();
}

std::vector<uint8_t> Write(GraphicsSettings& settings)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer transfer(0);
    transfer.GetCursor().Open(writer);
    settings.VirtualTransferWrite(transfer);
    FuzzCheck(transfer.GetCursor().Finish());
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    if (!bytes.empty())
        writer.CopyTo(bytes.data());
    return bytes;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngineWithClasses(argc, argv, {&RegisterObjectModelClasses, &RegisterGraphicsSettingsClasses});
    GraphicsSettings* settings = Object::Produce<GraphicsSettings>();
    FuzzCheck(settings != nullptr);
    s_Tree = new TypeTree();
    GenerateObjectTypeTree(*settings, *s_Tree, 0);
    s_OldTree = new TypeTree(*s_Tree);
    s_OldTree->GetNode(s_OldTree->Root())->m_Version = 10;
    Object::Delete(settings);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    GraphicsSettings* settings = Object::Produce<GraphicsSettings>();
    FuzzCheck(settings != nullptr);
    if ((data[0] & 1) != 0)
        ReadChecked(data + 1, size - 1, (data[0] & 2) != 0 ? *s_OldTree : *s_Tree, *settings);
    else
        ReadStreamed(data + 1, size - 1, *settings);
    if ((data[0] & 3) == 3)
        FuzzCheck(!settings->GetLightsUseLinearIntensity() && !settings->GetLightsUseColorTemperature());

    for (int type = -1; type <= kBuiltinShaderTypeCount; ++type)
        settings->GetBuiltinShaderSettings(type);
    for (int tier = -1; tier <= GraphicsSettings::kTierCount; ++tier)
        settings->GetTierSettings(tier);
    settings->GetCurrentTierSettings();
    settings->GetSpritesDefaultMaterial(false);
    settings->SelectPlatformShaderDefines();
    settings->PreloadShaders();
    FuzzCheck(settings->GetCurrentPlatformShaderDefines().shaderPlatform == 0);

    const std::vector<uint8_t> written = Write(*settings);
    GraphicsSettings* again = Object::Produce<GraphicsSettings>();
    FuzzCheck(again != nullptr);
    FuzzCheck(ReadStreamed(written.data(), written.size(), *again));
    FuzzCheck(Write(*again) == written);
    Object::Delete(again);
    Object::Delete(settings);
    return 0;
}
