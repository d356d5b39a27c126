/*
 * Keeps a procedural material's inputs, outputs and shared records together and hands them to the
 * substance system for generation. Loading runs AwakeFromLoad, which fills the outputs through
 * SetupOutputs and queues the material if its loading behaviour asks for it. Setters go through
 * SetInput, which stores the value and raises dirty flags, and RebuildTextures queues the next
 * generation. A finished worker state comes back through IntegrateState, which merges it with
 * values set in the meantime. The package and linked records are reference counted and shared
 * between states, and a setter for either takes over a reference that the caller has already
 * added.
 */
#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/ProceduralMaterials/ProceduralTransfer.h"
#include "Runtime/ProceduralMaterials/SubstanceSystem.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <algorithm>
#include <cmath>
#include <cstring>

VIREL_IMPLEMENT_OBJECT_CLASS(ProceduralMaterial, "VirelEngine", ProceduralMaterial::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(ProceduralMaterial)
VIREL_IMPLEMENT_OBJECT_CLASS(SubstanceArchive, "VirelEngine", SubstanceArchive::kPersistentTypeID)

namespace
{
// Setting one of these two inputs makes SetInput drop the fixed size and seed flag along with the
// generation data.
bool IsFixedSizeOrSeedName(const core::string& name)
{
    return name == "$outputsize" || name == "$randomseed";
}
} // namespace

// ---- Shared records

SubstancePackageData* SubstancePackageData::Create()
{
    // The creator owns the first reference; SubstanceArchive takes it in its constructor and
    // releases it in its destructor.
    return VIREL_NEW(SubstancePackageData, kMemSubstance)();
}

void SubstancePackageData::Release()
{
    // Acquire-release: the last holder sees every write the others made before letting go.
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        VIREL_DELETE(this, kMemSubstance);
    }
}

// The buffers in the map belong to the package, so they live until its last holder releases it.
SubstancePackageData::~SubstancePackageData()
{
    for (auto& entry : linkedByPrototype)
        VIREL_FREE(kMemSubstance, entry.second.first);
}

// Drops one reference and tears the record down with the last one; null is accepted. The kit
// handle goes first, then the bytes, then the record itself.
void ReleaseLinkedSubstance(LinkedSubstance* record)
{
    if (record == nullptr || record->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (SubstanceSystem* system = GetSubstanceSystem())
    {
        // The system has to forget the record while it still exists, since it is deleted below.
        system->ForgetActiveBudget(record);
        if (record->handle != nullptr)
            system->ReleaseKitHandle(record->handle);
    }
    else if (record->handle != nullptr)
        substanceHandleRelease(record->handle);
    // Bytes owned by the package are left to it; only a private buffer is freed here.
    if (record->packageOwned == 0 && record->bytes != nullptr)
        VIREL_FREE(kMemSubstance, const_cast<uint8_t*>(record->bytes));
    VIREL_DELETE(record, kMemSubstance);
}

// Leaves the work to assignment, which releases whatever linked and package hold, so both members
// have to be null by the time it runs.
SubstanceState::SubstanceState(const SubstanceState& other)
{
    *this = other;
}

// Shares the linked record and the package with the source by adding references, and copies
// inputs, outputs and settings by value.
SubstanceState& SubstanceState::operator=(const SubstanceState& other)
{
    if (this == &other)
        return *this;
    materialID = other.materialID;
    // The reference is added before the old record is let go, so a record held by both sides goes
    // from 2 to 3 and back to 2 and never touches zero. Relaxed order is enough because the source
    // already holds a reference.
    if (other.linked != nullptr)
        other.linked->references.fetch_add(1, std::memory_order_relaxed);
    SetLinked(other.linked);
    if (other.package != nullptr)
        other.package->Retain();
    SetPackage(other.package);
    m_PrototypeName = other.m_PrototypeName;
    m_Flags = other.m_Flags;
    m_Inputs = other.m_Inputs;
    imageInputs.clear();
    for (const SubstanceImageInput& image : other.imageInputs)
    {
        // The kit image of an input is the worker's own; a copy carries only the texture id.
        imageInputs.emplace_back();
        imageInputs.back().textureID = image.textureID;
    }
    outputs = other.outputs;
    m_Hash = other.m_Hash;
    m_LoadingBehavior = other.m_LoadingBehavior;
    return *this;
}

// Gives back both shared references, which may free the records if this state was their last
// holder.
SubstanceState::~SubstanceState()
{
    SetLinked(nullptr);
    SetPackage(nullptr);
}

// Takes over the caller's reference and adds none. A caller that goes on using its own must add
// one first, as the assignment operator does.
void SubstanceState::SetLinked(LinkedSubstance* record)
{
    LinkedSubstance* previous = linked;
    // The member is switched before the release, so the state never points at a record that is
    // being torn down.
    linked = record;
    ReleaseLinkedSubstance(previous);
}

// Takes over a reference in the same way as SetLinked, hence the Retain before calls that pass a
// shared package.
void SubstanceState::SetPackage(SubstancePackageData* record)
{
    SubstancePackageData* previous = package;
    package = record;
    if (previous != nullptr)
        previous->Release();
}

// Matches the name only, unlike ProceduralMaterial::FindInput, which also accepts labels. The
// pointer holds until m_Inputs is next resized or assigned.
SubstanceInput* SubstanceState::FindInputByName(const char* name)
{
    for (SubstanceInput& input : m_Inputs)
        if (input.name == name)
            return &input;
    return nullptr;
}

// ---- Archive

SubstanceArchive::SubstanceArchive(MemoryLabel label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_Package(SubstancePackageData::Create())
{
}

SubstanceArchive::~SubstanceArchive()
{
    // Drops only the archive's own reference; states that retained the package keep it alive.
    m_Package->Release();
}

// Writes into the shared record, so states already holding this package see the new assembly too.
void SubstanceArchive::SetAssembly(const uint8_t* bytes, size_t size)
{
    m_Package->assembly.assign(bytes, bytes + size);
}

// ---- Material

ProceduralMaterial::ProceduralMaterial(MemoryLabel label, ObjectCreationMode mode) : Material(label, mode) {}

ProceduralMaterial::~ProceduralMaterial() = default;

// Handles the stored fields and the reference pass in one template. The order of the calls in the
// second branch is the order of the stored data and has to stay the same for reading and writing.
template <typename TransferFunction> void ProceduralMaterial::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The remapping pass needs object references only: the textures, the package and the input
    // values. This is also how the unloader finds what the material keeps loaded.
    constexpr bool kRemap = std::is_same<TransferFunction, RemapTransfer>::value;
    if constexpr (kRemap)
    {
        for (PPtr<ProceduralTexture>& texture : m_Textures)
            transfer.Transfer(texture, "data");
        transfer.Transfer(m_SubstancePackage, "m_SubstancePackage");
        for (SubstanceInput& input : m_State.m_Inputs)
            transfer.Transfer(input.value, "value");
    }
    else
    {
        bool oldForm = false;
        // Only the checked read can meet data of another version, so the other transfers always
        // use the width and height form.
        if constexpr (std::is_same<TransferFunction, CheckedReadTransfer>::value)
            oldForm = transfer.IsVersionOlderOrSame(2);
        if (oldForm)
        {
            // Data up to version 2 has one size for both sides: a stored 1024 sets width and
            // height to 1024. If the property is missing, both keep their present values.
            int32_t maximumSize = m_Width;
            transfer.Transfer(maximumSize, "m_MaximumSize");
            if (transfer.DidReadLastProperty())
                m_Width = m_Height = maximumSize;
        }
        else
        {
            transfer.Transfer(m_Width, "m_Width");
            transfer.Transfer(m_Height, "m_Height");
        }
        if constexpr (std::is_same<TransferFunction, CheckedReadTransfer>::value)
        {
            transfer.Transfer(m_GenerateMipmaps, "m_GenerateMipmaps");
            // Data without this property gets mipmaps.
            if (!transfer.DidReadLastProperty())
                m_GenerateMipmaps = true;
        }
        else
            transfer.Transfer(m_GenerateMipmaps, "m_GenerateMipmaps");
        transfer.Align();
        transfer.Transfer(m_Textures, "m_Textures");
        transfer.Align();

        transfer.Transfer(m_State.m_Flags, "m_Flags");
        if constexpr (procedural_transfer::IsRead<TransferFunction>())
        {
            // The legacy bit is the loading behaviour of data stored without one.
            m_State.m_LoadingBehavior = int32_t(m_State.m_Flags & kSubstanceLegacyGenerateAtLoad);
            // Both bits are cleared after reading: the legacy one has moved into the loading
            // behaviour, and the other describes changes made at run time.
            m_State.m_Flags &= ~uint32_t(kSubstanceLegacyGenerateAtLoad | kSubstanceInputsChanged);
        }
        else if constexpr (procedural_transfer::IsWrite<TransferFunction>() ||
                           std::is_same<TransferFunction, TypeTreeTransfer>::value)
            m_State.m_Flags &= ~uint32_t(kSubstanceInputsChanged);
        // Comes after the fallback above, so a stored loading behaviour replaces the one taken
        // from the flags.
        transfer.Transfer(m_State.m_LoadingBehavior, "m_LoadingBehavior");
        transfer.Transfer(m_SubstancePackage, "m_SubstancePackage");
        transfer.Transfer(m_State.m_Inputs, "m_Inputs");
        transfer.Align();
        transfer.Transfer(m_State.m_PrototypeName, "m_PrototypeName");
    }
    // Runs after the base class has transferred the name, so a material without a prototype name
    // takes its own.
    if (m_State.m_PrototypeName.empty())
        m_State.m_PrototypeName = GetName();
    if constexpr (!kRemap)
    {
        transfer.Transfer(m_AnimationUpdateRate, "m_AnimationUpdateRate");
        transfer.Transfer(m_State.m_Hash, "m_Hash");
    }
}

// Produces the object, resets it and awakes it, in that order; returns null if the object cannot
// be produced.
ProceduralMaterial* ProceduralMaterial::CreateProceduralMaterial(AwakeFromLoadMode mode, MemoryLabel label)
{
    ProceduralMaterial* material = Object::Produce<ProceduralMaterial>(0, label);
    if (material == nullptr)
        return nullptr;
    material->Reset();
    material->AwakeFromLoad(mode);
    return material;
}

// Fills in the alpha link of outputs that name a source type but have no assembly id yet. An
// output with AlphaSource 3 takes the id of the first output whose Type is 3; if there is none,
// its id stays 0.
void ProceduralMaterial::FixAlphaSources()
{
    for (ProceduralOutputDesc& output : m_State.outputs)
    {
        if (output.AlphaSource == 0 || output.AlphaAssemblyUID() != 0)
            continue;
        for (const ProceduralOutputDesc& source : m_State.outputs)
            if (source.Type == output.AlphaSource)
            {
                output.SetAlphaAssemblyUID(source.AssemblyUID());
                break;
            }
    }
}

// SetupOutputs has to come before FixAlphaSources, which reads the outputs, and before the
// IsBroken test, since it is what finds missing textures or a missing package.
void ProceduralMaterial::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    m_State.materialID = GetInstanceID();
    SetupOutputs();
    m_State.m_Flags |= kSubstanceRegenerateAll;
    FixAlphaSources();
    const int32_t behavior = m_State.m_LoadingBehavior;
    if ((behavior == kLoadingGenerate || behavior == kLoadingGenerateAndCache) && !IsBroken())
    {
        if (SubstanceSystem* system = GetSubstanceSystem())
        {
            // Set to 1 and not incremented: awaking starts the count afresh with the generation
            // queued here.
            m_GenerationsInFlight = 1;
            system->QueueSubstance(*this, false);
        }
    }
    // Registered by instance id; MainThreadCleanup removes it again under the same flag.
    if ((m_State.m_Flags & kSubstanceAnimated) != 0)
        if (SubstanceSystem* system = GetSubstanceSystem())
            system->AddAnimatedMaterial(GetInstanceID());
}

// Rebuilds the parts of the state that depend on loaded objects: the package, the image inputs and
// one output per texture. It returns early with the broken flag set when a needed object is
// missing, leaving the later parts as they were.
void ProceduralMaterial::SetupOutputs()
{
    if (m_Textures.empty())
    {
        m_State.m_Flags |= kSubstanceBroken;
        return;
    }
    SubstanceArchive* archive = m_SubstancePackage.Get();
    if (archive != nullptr)
    {
        // The archive keeps its own reference, so the state needs one more before SetPackage takes
        // it over.
        SubstancePackageData* package = archive->GetPackageData();
        package->Retain();
        m_State.SetPackage(package);
    }
    else
    {
        m_SubstancePackage.SetInstanceID(0);
        m_State.SetPackage(nullptr);
        // Only BakeAndDiscard materials can do without the package; for the other behaviours
        // nothing could be generated.
        if (m_State.m_LoadingBehavior != BakeAndDiscard)
        {
            m_State.m_Flags |= kSubstanceBroken;
            return;
        }
    }

    // Counts image inputs only, so the n-th image input uses imageInputs[n] whatever other inputs
    // lie between. Existing slots are reused and new ones added as needed.
    size_t image = 0;
    for (SubstanceInput& input : m_State.m_Inputs)
    {
        if (input.internalType != kSubstanceInputImage)
            continue;
        Object* texture = Object::IDToPointer(input.value.texture.GetInstanceID());
        // An input whose texture no longer exists is reset to id 0, and its image slot gets 0 as
        // well.
        if (texture == nullptr)
            input.value.texture.SetInstanceID(0);
        if (image == m_State.imageInputs.size())
            m_State.imageInputs.emplace_back();
        m_State.imageInputs[image++].textureID = texture != nullptr ? texture->GetInstanceID() : 0;
    }

    // Outputs and textures correspond by index, so both arrays must keep the same length and
    // order.
    m_State.outputs.resize(m_Textures.size());
    for (size_t i = 0; i < m_Textures.size(); ++i)
    {
        ProceduralTexture* texture = m_Textures[i].Get();
        // One missing texture breaks the whole material, and the outputs after it are not filled
        // in.
        if (texture == nullptr)
        {
            m_Textures[i].SetInstanceID(0);
            m_State.outputs[i] = ProceduralOutputDesc();
            m_State.m_Flags |= kSubstanceBroken;
            return;
        }
        ProceduralOutputDesc& output = m_State.outputs[i];
        output = texture->GetOutputDesc();
        output.textureID = texture->GetInstanceID();
        // Usage mode 3 is stored as 4; other modes are passed on as they are.
        output.usage = texture->GetUsageMode() == 3 ? 4 : texture->GetUsageMode();
        // Counts as ready only when the texture has generated output and a width other than 0.
        output.ready = texture->HasGeneratedOutput() && texture->GetTextureParameters().width != 0;
        // A texture shared by several materials keeps the first one as its notification target
        // while that one exists; a later material takes over only when the lookup fails.
        if (Object::IDToPointer(texture->GetMaterialToNotify()) == nullptr)
            texture->SetMaterialToNotify(GetInstanceID());
    }
}

// Builds a copy that shares the source's textures and package. The textures are cloned at its
// first rebuild, so an instance that never changes an input needs none of its own.
ProceduralMaterial* ProceduralMaterial::CreateInstanceCopy(const ProceduralMaterial& source)
{
    ProceduralMaterial* copy = CreateProceduralMaterial(AwakeFromLoadMode(4), kMemBaseObject);
    if (copy == nullptr)
        return nullptr;
    copy->m_SubstancePackage = source.m_SubstancePackage;
    copy->m_State.m_PrototypeName = source.m_State.m_PrototypeName;
    copy->m_Width = source.m_Width;
    copy->m_Height = source.m_Height;
    copy->m_GenerateMipmaps = source.m_GenerateMipmaps;
    copy->m_Textures = source.m_Textures;
    copy->m_AnimationUpdateRate = source.m_AnimationUpdateRate;
    copy->m_State.m_Inputs = source.m_State.m_Inputs;
    // SetPackage takes over a reference, so one is added for the copy while the source keeps its
    // own.
    if (source.m_State.package != nullptr)
        source.m_State.package->Retain();
    copy->m_State.SetPackage(source.m_State.package);
    copy->m_State.m_LoadingBehavior = source.m_State.m_LoadingBehavior;
    copy->m_State.m_Hash = source.m_State.m_Hash;
    // Assigned, not merged, so flags raised while the empty copy was created, such as the broken
    // flag for having no textures, are replaced by the source's.
    copy->m_State.m_Flags = (source.m_State.m_Flags & ~uint32_t(kSubstanceFixedSizeAndSeed)) | kSubstanceClone |
                            kSubstanceCloneTexturesOnRebuild;
    // SetupOutputs would fetch the package from the archive again. A copy of a frozen material
    // keeps whatever package the source still had and gets no outputs here.
    if ((source.m_State.m_Flags & kSubstanceFrozen) == 0)
        copy->SetupOutputs();
    return copy;
}

// Queues a new generation with the textures in place, or clones them first if the copy still
// shares them with its source.
void ProceduralMaterial::RebuildTextures()
{
    if ((m_State.m_Flags & kSubstanceCloneTexturesOnRebuild) != 0)
    {
        RebuildWithClonedTextures(true);
        return;
    }
    // In play mode a BakeAndDiscard material keeps its baked textures and is not queued.
    if (IsPlayModeActive() && m_State.m_LoadingBehavior == BakeAndDiscard)
        return;
    SubstanceSystem* system = GetSubstanceSystem();
    if (system == nullptr)
        return;
    // Counted before queuing, so the generation is already on record when the system takes the
    // material.
    ++m_GenerationsInFlight;
    system->QueueSubstance(*this, false);
}

void ProceduralMaterial::RebuildWithClonedTextures(bool rename)
{
    // Cleared before anything else, so cloning is attempted once and later rebuilds take the
    // ordinary path.
    m_State.m_Flags &= ~uint32_t(kSubstanceCloneTexturesOnRebuild);
    if (IsPlayModeActive() && m_State.m_LoadingBehavior == BakeAndDiscard)
        return;
    for (PPtr<ProceduralTexture>& reference : m_Textures)
    {
        ProceduralTexture* source = reference.Get();
        if (source == nullptr)
            continue;
        ProceduralTexture* clone = ProceduralTexture::CreateFromTexture(*source, this);
        // A source texture called Wood gives a clone called Wood (Clone).
        if (rename)
            clone->SetName((core::string(source->GetName()) + " (Clone)").c_str());
        // From here the material points at its own texture, and the source material's list is
        // untouched.
        reference.SetInstanceID(clone->GetInstanceID());
    }
    // The clones need all their outputs generated, so each input is treated as changed.
    for (SubstanceInput& input : m_State.m_Inputs)
        input.flags |= kInputDirty;
    m_State.m_Flags |= kSubstanceRegenerateAll;
    // The outputs still carry the ids of the shared textures; this pass replaces them with those
    // of the clones.
    SetupOutputs();
    // These two behaviours do not generate on their own, so the flag asks for it explicitly.
    if (m_State.m_LoadingBehavior == kLoadingNone || m_State.m_LoadingBehavior == kLoadingNoneCached)
        m_State.m_Flags |= kSubstanceGenerateAnyway;
    if (SubstanceSystem* system = GetSubstanceSystem())
        if (!system->QueueForPacking(*this))
            ++m_GenerationsInFlight;
}

// Common gate of the three setters; a refusal is logged with the material's name and the input
// stays as it was.
bool ProceduralMaterial::CanSetInputs()
{
    if (IsPlayModeActive() && m_State.m_LoadingBehavior == BakeAndDiscard)
    {
        WarningStringObject(
            FormatString("ProceduralMaterial %s is in 'BakeAndDiscard' mode and its inputs cannot be set.", GetName())
                .c_str(),
            GetInstanceID());
        return false;
    }
    return true;
}

// All names are tried before any label, so a later input with a matching name wins over an earlier
// one with a matching label. Returns null if neither matches, and the setters then do nothing.
SubstanceInput* ProceduralMaterial::FindInput(const char* name)
{
    for (SubstanceInput& input : m_State.m_Inputs)
        if (input.name == name)
            return &input;
    for (SubstanceInput& input : m_State.m_Inputs)
        if (input.label == name)
            return &input;
    return nullptr;
}

// Reads four floats whatever the input's type; SetInput uses as many as the type has components.
void ProceduralMaterial::SetInputValue(const char* name, const float value[4])
{
    if (!CanSetInputs())
        return;
    if (SubstanceInput* input = FindInput(name))
        if (!IsBroken())
            SetInput(*input, value, 0, nullptr);
}

void ProceduralMaterial::SetInputTexture(const char* name, int32_t textureID)
{
    if (!CanSetInputs())
        return;
    if (SubstanceInput* input = FindInput(name))
        if (!IsBroken())
        {
            const float none[4] = {0, 0, 0, 0};
            // The scalars are placeholders, as a texture input is stored by its id alone.
            SetInput(*input, none, textureID, nullptr);
        }
}

void ProceduralMaterial::SetInputString(const char* name, const core::string& value)
{
    if (!CanSetInputs())
        return;
    if (SubstanceInput* input = FindInput(name))
        if (!IsBroken())
        {
            const float none[4] = {0, 0, 0, 0};
            // The text goes by pointer, so SetInput can tell a given string from none.
            SetInput(*input, none, 0, &value);
        }
}

// Brings the value into the input's range, stores it if it differs and then raises the flags that
// the next generation reads. The input's own type, not the calling setter, decides which argument
// is stored.
void ProceduralMaterial::SetInput(SubstanceInput& input, const float given[4], int32_t textureID,
                                  const core::string* text)
{
    float value[4] = {given[0], given[1], given[2], given[3]};
    int components = 0;
    if (input.type == kSubstanceInputTypeEnum && !input.enumValues.empty())
    {
        bool found = false;
        for (const SubstanceEnumItem& item : input.enumValues)
            found = found || item.value == int32_t(value[0]);
        // A value that is not in the list falls back to the first item: with items 0, 2 and 4, a
        // given 3 becomes 0.
        if (!found)
            value[0] = float(input.enumValues.front().value);
        components = 1;
    }
    else
    {
        // A negative count is treated as zero, so such a type stores no scalars.
        components = std::max(0, SubstanceInputComponentCount(input.internalType));
        const bool integer = IsSubstanceIntegerInputType(input.internalType);
        for (int i = 0; i < components; ++i)
        {
            if (integer)
            {
                // Adding a half before truncating rounds a positive value to the nearest integer:
                // 2.6 becomes 3.1 and then 3. The limits are truncated too, so the clamped result
                // stays whole.
                float rounded = std::trunc(value[i] + 0.5f);
                if ((input.flags & kInputClamp) != 0)
                    rounded = std::min(std::max(rounded, std::trunc(input.minimum)), std::trunc(input.maximum));
                value[i] = rounded;
            }
            else if ((input.flags & kInputClamp) != 0)
                value[i] = std::min(std::max(value[i], input.minimum), input.maximum);
        }
    }

    bool changed = false;
    if (input.type == kSubstanceInputTypeString)
    {
        const core::string empty;
        // A missing string counts as an empty one.
        const core::string& newText = text != nullptr ? *text : empty;
        changed = !(input.value.stringvalue == newText);
        if (changed)
            input.value.stringvalue = newText;
    }
    else if (input.type == kSubstanceInputTypeTexture)
    {
        // Counts as a change even if the id is the same, so setting the same texture again still
        // marks the input as modified.
        input.value.texture.SetInstanceID(textureID);
        changed = true;
    }
    else
        for (int i = 0; i < components; ++i)
            if (input.value.scalar[i] != value[i])
            {
                input.value.scalar[i] = value[i];
                changed = true;
            }

    if (changed)
    {
        input.flags |= kInputModified;
        // For the two caching behaviours a single changed input marks all of them dirty and asks
        // for every output again.
        if (m_State.m_LoadingBehavior == kLoadingGenerateAndCache || m_State.m_LoadingBehavior == kLoadingNoneCached)
        {
            m_State.m_Flags |= kSubstanceInputsChanged | kSubstanceRegenerateAll;
            for (SubstanceInput& other : m_State.m_Inputs)
                other.flags |= kInputDirty;
        }
    }
    // Reached even when the value did not change: merely setting one of these inputs ends the
    // fixed size and seed mode.
    if ((m_State.m_Flags & kSubstanceFixedSizeAndSeed) != 0 && IsFixedSizeOrSeedName(input.name))
    {
        m_State.m_Flags &= ~uint32_t(kSubstanceFixedSizeAndSeed);
        // Drops the linked substance and the package, so the package has to be taken from the
        // archive again below; without an archive the state is left with none.
        ReleaseGenerationData();
        SubstanceArchive* archive = m_SubstancePackage.Get();
        SubstancePackageData* package = archive != nullptr ? archive->GetPackageData() : nullptr;
        if (package != nullptr)
            package->Retain();
        m_State.SetPackage(package);
    }
}

// Sets the time input and rebuilds once the update interval has passed. A rate of 100 means 0.1 s:
// after an update at 2.0, the next comes once t is above 2.1.
void ProceduralMaterial::UpdateAnimation(float t)
{
    const int32_t rate = m_AnimationUpdateRate;
    if (rate <= 0)
        return;
    // The first test catches time running backwards, which would otherwise stall the animation
    // until t had passed the old value again.
    if (t < m_LastTime || t > m_LastTime + float(rate) / 1000.0f)
    {
        m_LastTime = t;
        const float value[4] = {t, 0.0f, 0.0f, 0.0f};
        SetInputValue("$time", value);
        RebuildTextures();
    }
}

// Lets go of the linked substance and the package and marks everything dirty, so a later
// generation starts from nothing.
void ProceduralMaterial::ReleaseGenerationData()
{
    // The system is told first, because the handle is read from the linked record that SetLinked
    // may free.
    if (m_State.linked != nullptr)
        if (SubstanceSystem* system = GetSubstanceSystem())
            system->ForgetHandleMaterial(m_State.linked->handle, GetInstanceID());
    m_State.SetLinked(nullptr);
    m_State.SetPackage(nullptr);
    for (SubstanceInput& input : m_State.m_Inputs)
        input.flags |= kInputDirty;
    m_State.m_Flags |= kSubstanceRegenerateAll;
}

// Takes over the state a worker has finished, except for the input values, which stay as they are
// on the main thread. Input flags and outputs do come from the worker's state.
void ProceduralMaterial::IntegrateState(const SubstanceState& state)
{
    // Copied before the assignment below overwrites the inputs; the two lists are then matched by
    // index up to the shorter length.
    std::vector<SubstanceInput> current = m_State.m_Inputs;
    m_State = state;
    // Values set on the main thread while the worker held the copy stay.
    for (size_t i = 0; i < m_State.m_Inputs.size() && i < current.size(); ++i)
    {
        SubstanceValue& value = m_State.m_Inputs[i].value;
        std::memcpy(value.scalar, current[i].value.scalar, sizeof(value.scalar));
        value.texture = current[i].value.texture;
        value.stringvalue = current[i].value.stringvalue;
    }
    for (ProceduralOutputDesc& output : m_State.outputs)
    {
        Object* object = Object::IDToPointer(output.textureID);
        // A texture may have been destroyed during the generation, and its output is then passed
        // over.
        if (object == nullptr || !object->Is<ProceduralTexture>())
            continue;
        ProceduralTexture& texture = *static_cast<ProceduralTexture*>(object);
        ProceduralOutputDesc& desc = texture.GetOutputDesc();
        // Upload state and flags belong to the texture and are carried across the assignment that
        // replaces the rest of its description.
        const int32_t uploadState = desc.uploadState;
        const uint32_t flags = desc.flags;
        desc = output;
        desc.uploadState = uploadState;
        desc.flags = flags;
        // Worked out again from the texture as it is now and written to both copies, so the
        // material and the texture agree.
        const uint8_t shows = texture.HasGeneratedOutput() && texture.GetTextureParameters().width != 0;
        desc.ready = shows;
        output.ready = shows;
    }
}

void ProceduralMaterial::MainThreadCleanup()
{
    // Runs before the base class cleanup, while the instance id can still be used to take the
    // material off the system's lists.
    ReleaseGenerationData();
    if ((m_State.m_Flags & kSubstanceAnimated) != 0)
        if (SubstanceSystem* system = GetSubstanceSystem())
            system->RemoveAnimatedMaterial(GetInstanceID());
    Super::MainThreadCleanup();
}

// Raises a managed exception naming the operation and returns false, after which the caller must
// stop and return.
bool ProceduralMaterial::CheckNotFrozen(const char* operation) const
{
    if ((m_State.m_Flags & kSubstanceFrozen) == 0)
        return true;
    ManagedRuntime::RaiseException(
        kManagedExceptionInvalidOperation,
        "ProceduralMaterial %s has been frozen with FreezeAndReleaseSourceData() and %s() cannot be used anymore.",
        GetName(), operation);
    return false;
}

// Releases and restores the GPU textures of all procedural materials; either half can be asked for
// alone.
void ReloadProceduralTextures(bool unload, bool reload)
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::CollectObjectsOfType(ProceduralMaterial::GetTypeStatic(), objects, true);
    SubstanceSystem* system = GetSubstanceSystem();
    // The workers have to be idle before textures and states are changed under them.
    if (!objects.empty() && system != nullptr)
        system->WaitUntilIdle();
    for (Object* object : objects)
    {
        ProceduralMaterial& material = *static_cast<ProceduralMaterial*>(object);
        bool go = reload;
        for (PPtr<ProceduralTexture>& reference : material.m_Textures)
        {
            ProceduralTexture* texture = reference.Get();
            if (texture == nullptr || !unload)
                continue;
            const int32_t state = texture->GetOutputDesc().uploadState;
            // Only baked or generated textures are released. A texture in any other state stays,
            // and its material is then not reloaded either.
            if (state == kProceduralUploadBaked || state == kProceduralUploadGenerated)
                texture->ReleaseGPUTexture();
            else
                go = false;
        }
        SubstanceState& state = material.GetState();
        // Set on every material, including those that are skipped just below.
        state.m_Flags |= kSubstanceReloaded;
        if (!(go && reload))
            continue;
        // Baked textures are uploaded again from the data they hold; the other behaviours have to
        // generate theirs anew.
        if (state.m_LoadingBehavior == BakeAndDiscard)
        {
            for (PPtr<ProceduralTexture>& reference : material.m_Textures)
                if (ProceduralTexture* texture = reference.Get())
                    texture->UploadToGfxDevice();
        }
        else
        {
            for (SubstanceInput& input : state.m_Inputs)
                input.flags |= kInputDirty;
            state.m_Flags |= kSubstanceRegenerateAll;
            material.RebuildTextures();
        }
    }
    // Waits for the generations queued above, so they are finished when the function returns.
    if (!objects.empty() && system != nullptr)
        system->WaitUntilIdle();
}

namespace
{
// A renderer's own copy of a procedural material is one too, sharing its source's textures until
// its first rebuild clones them; other materials get a plain copy.
Material* CopyProceduralMaterialForInstance(const Material& source)
{
    // Needs exactly this class; null tells the caller that the hook does not handle the material.
    if (source.GetTypeVirtual() != ProceduralMaterial::GetTypeStatic())
        return nullptr;
    return ProceduralMaterial::CreateInstanceCopy(static_cast<const ProceduralMaterial&>(source));
}

void InstallProceduralInstanceCopy()
{
    Material::SetInstanceCopyHook(&CopyProceduralMaterialForInstance);
}

void RemoveProceduralInstanceCopy()
{
    // Removed only if it is still the installed one, so a hook set by someone else survives.
    if (Material::GetInstanceCopyHook() == &CopyProceduralMaterialForInstance)
        Material::SetInstanceCopyHook(nullptr);
}
} // namespace

// The instance-copy hook hangs on the material class's own initializer and cleanup, so it is
// installed and removed together with that class.
void RegisterProceduralMaterialClasses(TypeRegistry& registry)
{
    SubstanceArchive::RegisterClassType(registry);
    RegisterProceduralTextureClass(registry);
    TypeCallbacks callbacks;
    callbacks.initializer = &InstallProceduralInstanceCopy;
    callbacks.cleanup = &RemoveProceduralInstanceCopy;
    ProceduralMaterial::RegisterClassType(registry, callbacks);
}
