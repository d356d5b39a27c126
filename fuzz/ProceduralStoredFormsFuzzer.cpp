// Feeds arbitrary bytes as the stored form of a procedural input, material or texture (the first
// byte's low bits pick which; bit 2 the checked read, through the tree the running record
// describes, instead of the streamed one). What a read leaves must write again without harm,
// and its fix-ups must hold: no input arrives with the hint bit and all arrive dirty, a texture's
// storage kind is 0..3, a material's inputs-changed bit is clear. A read may log; it must not
// crash, leak, hang, touch memory outside its buffers or allocate what the input does not hold.

#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/ObjectReading.h"
#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"
#include "Runtime/ProceduralMaterials/ProceduralTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
TypeTree* s_Trees[3] = {};

template <typename Read> void Streamed(const uint8_t* data, size_t size, Read&& read)
{
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    BinaryReadTransfer transfer(0);
    transfer.GetCursor().Open(reader, 0, size);
    read(transfer);
    transfer.GetCursor().Close();
}

template <typename Read> void Checked(const uint8_t* data, size_t size, const TypeTree& tree, Read&& read)
{
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    CheckedReadTransfer transfer(0);
    transfer.SetupRead(reader, 0, size, tree);
    read(transfer);
    transfer.EndRead();
}

template <typename Write> void WriteAgain(Write&& write)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer transfer(0);
    transfer.GetCursor().Open(writer);
    write(transfer);
    FuzzCheck(transfer.GetCursor().Finish());
}

void CheckInputs(const std::vector<SubstanceInput>& inputs)
{
    for (const SubstanceInput& input : inputs)
        FuzzCheck((input.flags & kInputHint) == 0 && (input.flags & kInputDirty) != 0);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngineWithClasses(argc, argv,
                                 {&RegisterObjectModelClasses, &RegisterTextureClasses, &RegisterMaterialClasses,
                                  &RegisterProceduralMaterialClasses});
    for (TypeTree*& tree : s_Trees)
        tree = new TypeTree();
    SubstanceInput input;
    TypeTreeTransfer describe(*s_Trees[0], 0);
    describe.TransferRoot(input, "SubstanceInput");
    ProceduralMaterial* material = Object::Produce<ProceduralMaterial>();
    ProceduralTexture* texture = Object::Produce<ProceduralTexture>();
    FuzzCheck(material != nullptr && texture != nullptr);
    material->GetState().m_Inputs.emplace_back();
    GenerateObjectTypeTree(*material, *s_Trees[1], 0);
    GenerateObjectTypeTree(*texture, *s_Trees[2], 0);
    Object::Delete(material);
    Object::Delete(texture);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int kind = data[0] % 3;
    const bool checked = (data[0] & 4) != 0;
    ++data;
    --size;
    if (kind == 0)
    {
        SubstanceInput input;
        if (checked)
            Checked(data, size, *s_Trees[0],
                    [&](CheckedReadTransfer& transfer)
                    {
                        transfer.BeginTransfer("Base", "SubstanceInput", nullptr, false);
                        input.Transfer(transfer);
                        transfer.EndTransfer();
                    });
        else
            Streamed(data, size, [&](BinaryReadTransfer& transfer) { input.Transfer(transfer); });
        CheckInputs({input});
        WriteAgain([&](BinaryWriteTransfer& transfer) { input.Transfer(transfer); });
        return 0;
    }
    Object* object = kind == 1 ? static_cast<Object*>(Object::Produce<ProceduralMaterial>())
                               : static_cast<Object*>(Object::Produce<ProceduralTexture>());
    FuzzCheck(object != nullptr);
    if (checked)
        Checked(data, size, *s_Trees[kind],
                [&](CheckedReadTransfer& transfer) { TransferObjectCheckedRead(*object, transfer); });
    else
        Streamed(data, size, [&](BinaryReadTransfer& transfer) { object->VirtualTransferRead(transfer); });
    if (kind == 1)
    {
        const SubstanceState& state = static_cast<ProceduralMaterial*>(object)->GetState();
        FuzzCheck((state.m_Flags & kSubstanceInputsChanged) == 0);
        CheckInputs(state.m_Inputs);
    }
    else
        FuzzCheck(uint32_t(static_cast<ProceduralTexture*>(object)->GetOutputDesc().Format) <= 3);
    WriteAgain([&](BinaryWriteTransfer& transfer) { object->VirtualTransferWrite(transfer); });
    Object::Delete(object);
    return 0;
}
