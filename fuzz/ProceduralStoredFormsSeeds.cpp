// Writes the seed corpus of fuzz_proceduralstoredforms: an input, a material with two inputs
// and textures, and a texture with baked bytes, each in its streamed form behind the byte that
// picks the record (and one of each for the checked read).

#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"
#include "Runtime/ProceduralMaterials/ProceduralTransfer.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/SeedWriter.h"

#include <string>
#include <vector>

namespace
{
// Turns live records into seed files: Written lets a callback stream one record into a memory
// writer and returns the bytes behind its pick byte. main fills one input, one material and one
// texture, then passes each through Written twice, once per read mode, without changing them
// between passes. The engine is started with the four class groups before the material and texture
// are produced.
template <typename Write> std::vector<uint8_t> Written(uint8_t pick, Write&& write)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer transfer(0);
    transfer.GetCursor().Open(writer);
    write(transfer);
    transfer.GetCursor().Finish();
    std::vector<uint8_t> bytes(size_t(writer.GetFileLength()) + 1);
    bytes[0] = pick;
    // A vector of one byte means the callback wrote nothing; otherwise a record of 5 bytes gives
    // 6, with the copy starting at index 1.
    if (bytes.size() > 1)
        writer.CopyTo(bytes.data() + 1);
    return bytes;
}
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    StartFuzzedEngineWithClasses(&argc, &argv,
                                 {&RegisterObjectModelClasses, &RegisterTextureClasses, &RegisterMaterialClasses,
                                  &RegisterProceduralMaterialClasses});
    SubstanceInput input;
    input.name = "$outputsize";
    input.internalType = 8;
    input.alteredTexturesUID = {3, 9};
    SubstanceEnumItem item;
    item.text = "Eight";
    input.enumValues.push_back(item);
    input.componentLabels.push_back(core::string("X"));
    ProceduralMaterial* material = Object::Produce<ProceduralMaterial>();
    material->SetName("Wood");
    // The list takes two copies of the input, so its fields must be complete by now.
    material->GetState().m_Inputs = {input, input};
    material->m_Textures.push_back(PPtr<ProceduralTexture>(12));
    material->GetState().m_Flags = 0x20001;
    ProceduralTexture* texture = Object::Produce<ProceduralTexture>();
    texture->m_BakedData = {1, 2, 3, 4, 5};
    // Within the 0 to 3 that the fuzzer demands of a texture's format after a read.
    texture->GetOutputDesc().Format = 1;
    bool ok = true;
    for (uint8_t checked : {uint8_t(0), uint8_t(4)})
    {
        const std::string suffix = checked != 0 ? "-checked" : "";
        // WriteSeed stands left of &&, so a failed seed does not keep later ones from being
        // written.
        ok = WriteSeed(folder, "input" + suffix,
                       Written(checked | 0, [&](BinaryWriteTransfer& t) { input.Transfer(t); })) &&
             ok;
        ok = WriteSeed(folder, "material" + suffix,
                       Written(checked | 1, [&](BinaryWriteTransfer& t) { material->VirtualTransferWrite(t); })) &&
             ok;
        ok = WriteSeed(folder, "texture" + suffix,
                       Written(checked | 2, [&](BinaryWriteTransfer& t) { texture->VirtualTransferWrite(t); })) &&
             ok;
    }
    return ok ? 0 : 1;
}
