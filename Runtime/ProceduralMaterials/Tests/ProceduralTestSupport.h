#pragma once
// Test support for procedural materials: objects made through the fixture are deleted at its
// end, objects are read back by either read kind, and materials are put together from a kit
// assembly (an archive holding it, ProceduralTexture outputs, inputs). Main thread.

#include "Kits/Substance/Testing/SubstanceAssemblyBuilder.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace procedural_test
{
enum class ReadKind
{
    kStreamed,
    kChecked,
};

inline const char* KindName(ReadKind kind)
{
    return kind == ReadKind::kStreamed ? "StreamedRead" : "CheckedRead";
}
inline std::string ReadKindName(const testing::TestParamInfo<ReadKind>& info)
{
    return KindName(info.param);
}

inline bool ReadObject(ReadKind kind, const std::vector<uint8_t>& bytes, const TypeTree& tree, Object& into)
{
    return kind == ReadKind::kStreamed ? SettingsTransfer::Read(bytes, into)
                                       : SettingsTransfer::CheckedRead(bytes, tree, into);
}

// One output of a test material: its texture's usage and storage kind, its UID in the assembly.
struct OutputSpec
{
    uint32_t assemblyUID;
    int32_t format = 1;
    int32_t type = 0;
    int32_t mipmaps = 1;
};

class ProceduralTest : public testing::Test
{
protected:
    void TearDown() override
    {
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            if (Object* object = Object::IDToPointer(*it))
                Object::Delete(object);
        m_Made.clear();
    }

    template <typename T> T* Track(T* object)
    {
        if (object != nullptr)
            m_Made.push_back(object->GetInstanceID());
        return object;
    }

    SubstanceArchive* Archive(const std::vector<uint8_t>& assembly)
    {
        SubstanceArchive* archive = Track(Object::Produce<SubstanceArchive>());
        archive->SetAssembly(assembly.data(), assembly.size());
        return archive;
    }

    ProceduralTexture* OutputTexture(const OutputSpec& output, const char* name)
    {
        ProceduralTexture* texture = Track(Object::Produce<ProceduralTexture>());
        texture->SetName(name);
        ProceduralOutputDesc& desc = texture->GetOutputDesc();
        desc.m_SubstanceTextureUID = uint64_t(output.assemblyUID) << 32;
        desc.Format = output.format;
        desc.Type = output.type;
        desc.m_Mipmaps = output.mipmaps;
        texture->AwakeFromLoadThreaded();
        return texture;
    }

    // A material of the archive with a texture per output, set up as a load leaves it but not
    // awoken (the test decides what happens at load).
    ProceduralMaterial* MakeMaterial(SubstanceArchive* archive, const std::vector<OutputSpec>& outputs,
                                     std::vector<SubstanceInput> inputs, int32_t behavior, const char* name = "Wood")
    {
        ProceduralMaterial* material = Track(Object::Produce<ProceduralMaterial>());
        material->SetName(name);
        if (archive != nullptr)
            material->m_SubstancePackage.SetInstanceID(archive->GetInstanceID());
        int index = 0;
        for (const OutputSpec& output : outputs)
        {
            ProceduralTexture* texture =
                OutputTexture(output, (std::string(name) + "_" + std::to_string(index++)).c_str());
            texture->m_SubstanceMaterial.SetInstanceID(material->GetInstanceID());
            material->m_Textures.push_back(PPtr<ProceduralTexture>(texture->GetInstanceID()));
        }
        SubstanceState& state = material->GetState();
        state.m_Inputs = std::move(inputs);
        state.m_LoadingBehavior = behavior;
        state.m_PrototypeName = name;
        state.materialID = material->GetInstanceID();
        material->SetupOutputs();
        return material;
    }

    static SubstanceInput Input(const char* name, int32_t internalType, uint32_t uid, std::vector<float> value = {},
                                std::set<uint32_t> altered = {})
    {
        SubstanceInput input;
        input.name = name;
        input.internalType = internalType;
        input.internalIdentifier = uid;
        for (size_t i = 0; i < value.size() && i < 4; ++i)
            input.value.scalar[i] = value[i];
        input.alteredTexturesUID = std::move(altered);
        return input;
    }

    std::vector<int32_t> m_Made;
};
} // namespace procedural_test
