#pragma once
// ProceduralMaterial: a Material whose textures the procedural-texture kit computes from a
// package of compiled graphs (SubstanceArchive). It embeds its generation state (SubstanceState:
// flags, loading behaviour, inputs, outputs, hash, prototype name), hands copies of it to the
// SubstanceSystem's worker and takes them back when packed or generated.
//
// Stored form, after Material's (version 6): "m_Width", "m_Height" (int), "m_GenerateMipmaps"
// (bool, aligned), "m_Textures" (vector of PPtr<ProceduralTexture>, aligned), "m_Flags"
// (unsigned int: every read takes bit 0x1 out as the loading behaviour and clears the
// inputs-changed bit; a write stores it and then clears it), "m_LoadingBehavior" (int),
// "m_SubstancePackage" (PPtr<SubstanceArchive>), "m_Inputs" (vector of SubstanceInput,
// aligned), "m_PrototypeName" (string; an empty one becomes the material's name in every kind),
// "m_AnimationUpdateRate" (int), "m_Hash" (Hash128). The checked read of a stored version 2 or
// less takes "m_MaximumSize" as width and height; data without "m_GenerateMipmaps" reads true.
//
// Nothing registers the class in the player, and the SubstanceSystem is never created there,
// so procedural materials never load or generate in it; tests register the classes
// (RegisterProceduralMaterialClasses) and create the system themselves.
//
// Threads: main thread, except the transfers (the loading thread) and the state copies, which
// belong to the worker while it holds them. Failures make the material broken without a
// message, or are log entries; queueing a frozen one raises a managed invalid-operation
// exception.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Hash/Hash128.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/ProceduralMaterials/ProceduralTexture.h"
#include "Runtime/ProceduralMaterials/SubstanceInput.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

class ProceduralMaterial;
class SubstanceArchive;
struct SubstanceHandle;

enum SubstanceFlags : uint32_t
{
    kSubstanceLegacyGenerateAtLoad = 0x1,
    kSubstanceAnimated = 0x4,
    kSubstanceCloneTexturesOnRebuild = 0x8,
    kSubstanceFixedSizeAndSeed = 0x20,
    kSubstanceGenerateAnyway = 0x40,
    kSubstanceClone = 0x80,
    kSubstanceReloaded = 0x200,
    kSubstanceBroken = 0x800,
    kSubstanceReadable = 0x1000,
    kSubstanceAwaitingIntegration = 0x8000,
    kSubstanceCacheWritten = 0x10000,
    kSubstanceInputsChanged = 0x20000,
    kSubstanceFrozen = 0x40000,
    kSubstanceRegenerateAll = 0x80000,
};

enum ProceduralLoadingBehavior : int32_t
{
    kLoadingNone = 0,
    kLoadingGenerate = 1,
    kLoadingBakedKeepInputs = 2,
    BakeAndDiscard = 3,
    kLoadingGenerateAndCache = 4,
    kLoadingNoneCached = 5,
};

// The data of one package, shared by its archive and every state that uses it.
struct SubstancePackageData
{
    MemoryLabel label = kMemSubstance;
    std::atomic<int32_t> references{1};
    // Linked bytes stored per prototype name (16-byte aligned blocks under label Substance).
    std::map<core::string, std::pair<uint8_t*, size_t>> linkedByPrototype;
    dynamic_array<uint8_t> assembly{kMemSubstance};
    uint8_t pushed = 0;
    std::set<core::string> pushedNames;

    static SubstancePackageData* Create();
    void Retain() { references.fetch_add(1, std::memory_order_relaxed); }
    void Release();

    // Through Create and Release only.
    SubstancePackageData() = default;
    ~SubstancePackageData();
};

// One linked block and its kit handle, shared by the materials packed together.
struct alignas(32) LinkedSubstance
{
    const uint8_t* bytes = nullptr;
    SubstanceHandle* handle = nullptr;
    std::atomic<int32_t> references{1};
    std::atomic<int32_t> pendingIntegrations{0};
    uint8_t packageOwned = 0;
    int32_t activeBudgetLevel = 0;
    int32_t idleBudgetLevel = 4;
};

struct SubstanceImageInput
{
    int32_t textureID = 0;
    SubstanceImageValue image;
    dynamic_array<uint8_t> pixels{kMemSubstance};

    // Drops the image the kit was given.
    void ReleaseKitImage()
    {
        image = SubstanceImageValue();
        pixels.clear();
    }
};

// A material's generation state: embedded in the material, copied whole for the worker.
struct SubstanceState
{
    int32_t materialID = 0;
    LinkedSubstance* linked = nullptr;
    SubstancePackageData* package = nullptr;
    core::string m_PrototypeName;
    uint32_t m_Flags = 0;
    std::vector<SubstanceInput> m_Inputs;
    std::vector<SubstanceImageInput> imageInputs;
    std::vector<ProceduralOutputDesc> outputs;
    Hash128 m_Hash;
    int32_t m_LoadingBehavior = kLoadingGenerate;

    SubstanceState() = default;
    // Shares the linked block and package (one reference each), copies the containers.
    SubstanceState(const SubstanceState& other);
    SubstanceState& operator=(const SubstanceState& other);
    ~SubstanceState();

    bool IsBroken() const { return (m_Flags & kSubstanceBroken) != 0; }
    // Replaces the held references (the caller's references are taken over; null releases).
    void SetLinked(LinkedSubstance* record);
    void SetPackage(SubstancePackageData* record);
    SubstanceInput* FindInputByName(const char* name);
};

// Drops one reference to the record; the last frees its kit handle and bytes.
void ReleaseLinkedSubstance(LinkedSubstance* record);

// The package asset: the compiled assembly of its graphs. Registered only by tests.
class SubstanceArchive : public NamedObject
{
    VIREL_DECLARE_OBJECT_CLASS(SubstanceArchive, NamedObject)
    static constexpr int32_t kPersistentTypeID = 184;

    SubstanceArchive(MemoryLabel label, ObjectCreationMode mode);
    ~SubstanceArchive() override;

    SubstancePackageData* GetPackageData() const { return m_Package; }
    void SetAssembly(const uint8_t* bytes, size_t size);

private:
    SubstancePackageData* m_Package = nullptr;
};

class ProceduralMaterial : public Material
{
    VIREL_DECLARE_OBJECT_CLASS(ProceduralMaterial, Material)
    VIREL_DECLARE_SERIALIZE(ProceduralMaterial)
    // The class id tests register the class under; nothing in the player registers it.
    static constexpr int32_t kPersistentTypeID = 185;

    ProceduralMaterial(MemoryLabel label, ObjectCreationMode mode);
    ~ProceduralMaterial() override;

    static ProceduralMaterial* CreateProceduralMaterial(AwakeFromLoadMode mode, MemoryLabel label);
    static ProceduralMaterial* CreateInstanceCopy(const ProceduralMaterial& source);

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AwakeFromLoadThreaded() override {}
    void MainThreadCleanup() override;

    void SetupOutputs();
    void RebuildTextures();
    void RebuildWithClonedTextures(bool rename = true);
    // Sets the named (or labelled) input from four floats, a texture or a string.
    void SetInputValue(const char* name, const float value[4]);
    void SetInputTexture(const char* name, int32_t textureID);
    void SetInputString(const char* name, const core::string& value);
    bool CanSetInputs();
    SubstanceInput* FindInput(const char* name);
    // Takes back a state from the worker: the values set meanwhile on the main thread stay.
    void IntegrateState(const SubstanceState& state);
    void ReleaseGenerationData();
    // The "$time" input follows the game time t at most every m_AnimationUpdateRate ms.
    void UpdateAnimation(float t);
    // Raises the managed invalid-operation exception on a frozen material; false then.
    bool CheckNotFrozen(const char* operation) const;

    bool IsBroken() const { return m_State.IsBroken(); }
    SubstanceState& GetState() { return m_State; }
    const SubstanceState& GetState() const { return m_State; }
    int32_t GetGenerationsInFlight() const { return m_GenerationsInFlight; }
    void AddGenerationsInFlight(int32_t delta) { m_GenerationsInFlight += delta; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

    PPtr<SubstanceArchive> m_SubstancePackage;
    int32_t m_Width = 9;
    int32_t m_Height = 9;
    bool m_GenerateMipmaps = true;
    dynamic_array<PPtr<ProceduralTexture>> m_Textures{kMemSubstance};
    int32_t m_AnimationUpdateRate = 42;

private:
    // Setting one input: normalised, compared, stored, flags as a change asks.
    void SetInput(SubstanceInput& input, const float value[4], int32_t textureID, const core::string* text);
    void FixAlphaSources();

    int32_t m_GenerationsInFlight = 0;
    SubstanceState m_State;
    float m_LastTime = 0.0f;
};

// Every ProceduralMaterial's textures after a global texture reload.
void ReloadProceduralTextures(bool unload, bool reload);

// Registers ProceduralMaterial, ProceduralTexture and SubstanceArchive with the class registry
// (tests only: the player never does).
void RegisterProceduralMaterialClasses(TypeRegistry& registry);

namespace TransferTraits
{
template <> struct ReferencedClass<PPtr<ProceduralTexture>>
{
    static const char* Name() { return "ProceduralTexture"; }
};
template <> struct ReferencedClass<PPtr<ProceduralMaterial>>
{
    static const char* Name() { return "ProceduralMaterial"; }
};
template <> struct ReferencedClass<PPtr<SubstanceArchive>>
{
    static const char* Name() { return "SubstanceArchive"; }
};
} // namespace TransferTraits
