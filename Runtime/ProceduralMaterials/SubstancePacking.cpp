// Packing: the prototypes of the states waiting for it are linked together into one block that
// they then share, with their outputs converted to the formats their textures want. Worker
// thread only; the state being packed is what the linker's UID-collision callback renames in.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/ProceduralMaterials/SubstanceSystem.h"

#include <cstring>

namespace
{
// The callback is registered with a null user pointer, so it finds its state here. PackSubstances
// sets it before a state's linker calls and clears it after the loop; a collision reported while
// it is null is ignored.
SubstanceState* s_StateBeingPacked = nullptr;

// Records a UID the linker had to change. Kind 0 covers outputs, and other kinds are treated as
// inputs. Matching uses the assembly UID or the internal identifier, which stay as they were: an
// output with assembly UID 20 renamed to 21 keeps 20 and links as 21.
void OnUIDCollision(void*, uint32_t kind, uint32_t oldUID, uint32_t newUID)
{
    SubstanceState* state = s_StateBeingPacked;
    if (state == nullptr)
        return;
    if (kind == 0)
    {
        for (ProceduralOutputDesc& output : state->outputs)
        {
            // An output may be renamed itself or take its alpha from a renamed one, so both UIDs
            // are tested. The loop goes on after a match because several outputs can share one
            // alpha source.
            if (output.AssemblyUID() == oldUID)
                output.SetLinkedUID(newUID);
            if (output.AlphaAssemblyUID() == oldUID)
                output.SetAlphaLinkedUID(newUID);
        }
        return;
    }
    for (SubstanceInput& input : state->m_Inputs)
        if (input.internalIdentifier == oldUID)
        {
            input.linkedIdentifier = newUID;
            return;
        }
}

void Broken(SubstanceState& state)
{
    state.m_Flags |= kSubstanceBroken;
}

void ErrorOn(const SubstanceState& state, const char* message)
{
    ErrorStringObject(message, state.materialID);
}

bool IsFixedName(const core::string& name)
{
    return name == "$outputsize" || name == "$randomseed";
}

// The linker context and handle of one packing; released on every exit.
struct LinkerSession
{
    SubstanceLinkerContext* context = nullptr;
    SubstanceLinkerHandle* handle = nullptr;

    // On failure the members keep whatever was opened, and the destructor releases it, so a caller
    // can just return.
    bool Open()
    {
        if (substanceLinkerContextInit(&context, kSubstanceLinkerVersion, kSubstanceLinkerMode) != 0)
        {
            // A context that failed to initialise must not reach the release in the destructor.
            context = nullptr;
            return false;
        }
        return substanceLinkerContextSetCallback(context, kSubstanceLinkerCallbackUIDCollision, &OnUIDCollision,
                                                 nullptr) == 0 &&
               substanceLinkerHandleInit(&handle, context) == 0;
    }
    ~LinkerSession()
    {
        if (handle != nullptr)
            substanceLinkerHandleRelease(handle);
        if (context != nullptr)
            substanceLinkerContextRelease(context);
    }
};

// Returns a 32-byte aligned copy that the receiver must free under kMemSubstance, or null if
// memory runs out. An empty input still allocates one byte, so null means failure and not
// emptiness.
uint8_t* CopyAligned(const uint8_t* bytes, size_t size)
{
    uint8_t* copy = static_cast<uint8_t*>(
        AllocateWithLabel(size != 0 ? size : 1, 32, kMemSubstance, kAllocateOptionMayFail, __FILE__, __LINE__));
    if (copy != nullptr && size != 0)
        std::memcpy(copy, bytes, size);
    return copy;
}

// Gives each input the UID its index reports in the package linked on its own.
bool IdentifyInputs(SubstanceState& state)
{
    // A session of its own keeps the shared packing session out of this: the package is linked
    // alone, so the input indices refer to this package's own numbering.
    LinkerSession session;
    const uint8_t* linked = nullptr;
    size_t size = 0;
    if (!session.Open() || state.package == nullptr ||
        substanceLinkerHandlePushAssemblyMemory(session.handle, state.package->assembly.data(),
                                                state.package->assembly.size()) != 0 ||
        substanceLinkerHandleLink(session.handle, &linked, &size) != 0)
    {
        ErrorOn(state, "Failed to initialize substance linker");
        Broken(state);
        return false;
    }
    uint8_t* aligned = CopyAligned(linked, size);
    SubstanceHandle* handle = nullptr;
    if (aligned != nullptr &&
        substanceHandleInit(&handle, GetSubstanceSystem()->GetEngineContext(), aligned, size, nullptr) == 0)
    {
        for (SubstanceInput& input : state.m_Inputs)
        {
            uint32_t uid = 0, type = 0;
            if (substanceHandleGetInputDesc(handle, input.internalIndex, &uid, &type, nullptr) == 0)
                input.internalIdentifier = uid;
        }
        substanceHandleRelease(handle);
    }
    VIREL_FREE(kMemSubstance, aligned);
    return true;
}
} // namespace

// Describes where each channel comes from: a source UID, a channel number in it, and the values
// its low and high ends map to. Ends of 0 and 1 pass the channel through, 1 and 0 invert it, and
// equal ends such as 1 and 1 give a constant. remap is set when some pair differs from 0 and 1.
SubstanceShuffle BuildShuffleRecord(const ProceduralOutputDesc& output)
{
    SubstanceShuffle shuffle;
    // Maps red, green, blue and alpha to their slots. ARGB32 puts alpha first, so the order is 1,
    // 2, 3, 0; other formats keep 0, 1, 2, 3.
    const int order[4] = {
        output.textureFormat == kTexFormatARGB32 ? 1 : 0, output.textureFormat == kTexFormatARGB32 ? 2 : 1,
        output.textureFormat == kTexFormatARGB32 ? 3 : 2, output.textureFormat == kTexFormatARGB32 ? 0 : 3};
    const uint32_t linked = output.LinkedUID();
    SubstanceShuffleChannel channels[4];
    if (output.usage == 3)
    {
        channels[0] = {linked, 1, 1.0f, 1.0f};
        channels[1] = {linked, 1, 1.0f, 0.0f};
        channels[2] = {linked, 1, 1.0f, 1.0f};
        channels[3] = {linked, 0, 0.0f, 1.0f};
        shuffle.remap = 1;
    }
    else if (output.usage == 4)
    {
        channels[0] = {linked, 0, 0.0f, 1.0f};
        channels[1] = {linked, 1, 1.0f, 0.0f};
        channels[2] = {linked, 2, 0.0f, 1.0f};
        channels[3] = {linked, 3, 0.0f, 1.0f};
        shuffle.remap = 1;
    }
    else
    {
        // Without an alpha source, or while its UID is 0, alpha comes from the output itself.
        const uint32_t alpha =
            output.AlphaSource != 0 && output.AlphaLinkedUID() != 0 ? output.AlphaLinkedUID() : linked;
        const bool inverted = output.m_AlphaSourceIsInverted != 0;
        const float low = inverted ? 1.0f : 0.0f, high = inverted ? 0.0f : 1.0f;
        channels[0] = {linked, 0, 0.0f, 1.0f};
        channels[1] = {linked, 1, 0.0f, 1.0f};
        channels[2] = {linked, 2, 0.0f, 1.0f};
        channels[3] = {alpha, output.AlphaSourceIsGrayscale != 0 ? 0u : 3u, low, high};
        shuffle.remap = inverted ? 1 : 0;
    }
    for (int c = 0; c < 4; ++c)
        shuffle.channels[order[c]] = channels[c];
    return shuffle;
}

// Asks the linker for each output in its engine format and returns the first non-zero code,
// leaving the later outputs untouched. The caller then marks the state broken.
uint32_t ShuffleOutputs(SubstanceLinkerHandle* linker, std::vector<ProceduralOutputDesc>& outputs,
                        std::vector<SubstanceInput>& inputs)
{
    for (ProceduralOutputDesc& output : outputs)
    {
        // Saved before SetLinkedUID replaces it with the formatted UID, because PackSubstances
        // selects outputs by this earlier value.
        output.selectUID = output.LinkedUID();
        const SubstanceShuffle shuffle = BuildShuffleRecord(output);
        uint32_t formatted = 0;
        const uint32_t code = substanceLinkerHandleSetOutputFormat(
            linker, &formatted, ProceduralKitFormatForEngineFormat(output.textureFormat), uint32_t(output.m_Mipmaps), 2,
            &shuffle);
        if (code != 0)
            return code;
        output.SetLinkedUID(formatted);
        // An input that alters the alpha source also alters this output. With output 10 taking its
        // alpha from 20, an input listing 20 gains 10.
        if (output.AlphaSource != 0)
            for (SubstanceInput& input : inputs)
                if (input.alteredTexturesUID.count(output.AlphaAssemblyUID()) != 0)
                    input.alteredTexturesUID.insert(output.AssemblyUID());
    }
    return 0;
}

// Gives the package its own copy of a linked block, kept by prototype name. An existing entry is
// refused, not replaced, because linked records may still point at its bytes.
bool SaveLinkedSubstance(SubstancePackageData& package, const core::string& prototype, const uint8_t* bytes,
                         size_t size)
{
    if (package.linkedByPrototype.count(prototype) != 0)
    {
        WarningString("Trying to save linked substance data to a package that already has it");
        return false;
    }
    uint8_t* copy = CopyAligned(bytes, size);
    if (copy == nullptr)
    {
        WarningString("Could not allocate memory for a Substance package linked data");
        return false;
    }
    package.linkedByPrototype[prototype] = std::make_pair(copy, size);
    return true;
}

// Prepares the states in a shared linker session, selects their outputs, links once, then hands
// the resulting block to the states that got through. Failures are reported through the broken
// flag, and the caller keeps ownership of the states.
void PackSubstances(std::vector<SubstanceState*>& states)
{
    if (states.empty())
        return;
    SubstanceSystem* system = GetSubstanceSystem();
    LinkerSession session;
    if (system == nullptr || !session.Open())
    {
        ErrorString("Failed to initialize substance linker");
        for (SubstanceState* state : states)
            Broken(*state);
        return;
    }

    std::vector<SubstanceState*> packed;
    for (SubstanceState* statePointer : states)
    {
        SubstanceState& state = *statePointer;
        if (state.IsBroken() || state.m_LoadingBehavior == BakeAndDiscard)
            continue;
        s_StateBeingPacked = &state;
        // Reset before the push below, so that a rename reported during it isn't overwritten.
        for (ProceduralOutputDesc& output : state.outputs)
            output.SetLinkedUID(output.AssemblyUID());
        // An identifier of 0 in the first input means the UIDs haven't been looked up yet.
        // IdentifyInputs has already logged and marked a failure.
        if (!state.m_Inputs.empty() && state.m_Inputs.front().internalIdentifier == 0 && !IdentifyInputs(state))
            continue;
        for (SubstanceInput& input : state.m_Inputs)
            input.linkedIdentifier = input.internalIdentifier;
        for (ProceduralOutputDesc& output : state.outputs)
            output.SetAlphaLinkedUID(output.AlphaAssemblyUID());

        // One push serves different prototypes of a package. For the prototypes A, B, A in turn, A
        // pushes the assembly, B uses that push, and the second A pushes again, with colliding
        // UIDs renamed in its state.
        SubstancePackageData* package = state.package;
        if (package == nullptr)
        {
            ErrorOn(state, "Failed to pack substance (substanceLinkerHandlePushAssemblyMemory)");
            Broken(state);
            continue;
        }
        // A second instance of one prototype needs its own copy of the assembly.
        if (package->pushed == 0 || package->pushedNames.count(state.m_PrototypeName) != 0)
            if (substanceLinkerHandlePushAssemblyMemory(session.handle, package->assembly.data(),
                                                        package->assembly.size()) != 0)
            {
                ErrorOn(state, "Failed to pack substance (substanceLinkerHandlePushAssemblyMemory)");
                Broken(state);
                continue;
            }
        package->pushed = 1;
        package->pushedNames.insert(state.m_PrototypeName);

        const uint32_t code = ShuffleOutputs(session.handle, state.outputs, state.m_Inputs);
        if (code != 0)
        {
            ErrorOn(state, FormatString("Failed to pack substance (ShuffleOutputs, %d)", int(code)).c_str());
            Broken(state);
            continue;
        }
        // Size and seed become constants in the linked block, so their inputs may be missing from
        // it; the index search below allows for that.
        if ((state.m_Flags & kSubstanceFixedSizeAndSeed) != 0)
            for (SubstanceInput& input : state.m_Inputs)
                if (IsFixedName(input.name))
                {
                    const int32_t value[4] = {int32_t(input.value.scalar[0]), int32_t(input.value.scalar[1]),
                                              int32_t(input.value.scalar[2]), int32_t(input.value.scalar[3])};
                    if (substanceLinkerHandleSetConstInput(session.handle, input.linkedIdentifier, value) != 0)
                        break;
                }
        packed.push_back(&state);
    }
    s_StateBeingPacked = nullptr;

    // Clears the list after marking, so the states can't be handed a block later. The null pair is
    // for failures logged without a material.
    auto breakAll = [&](const char* message, const SubstanceState* on)
    {
        if (message != nullptr && on != nullptr)
            ErrorOn(*on, message);
        for (SubstanceState* state : packed)
            Broken(*state);
        packed.clear();
    };
    // The pushed marks hold for one linker session and must be reset before the next packing. This
    // walks the full list of states because those that failed may have marked their package too.
    auto finish = [&]()
    {
        for (SubstanceState* state : states)
            if (state->package != nullptr)
            {
                state->package->pushed = 0;
                state->package->pushedNames.clear();
            }
    };

    if (!packed.empty() && substanceLinkerHandleSelectOutputs(session.handle, kSubstanceSelectClear, 0) != 0)
        breakAll("Failed to pack substances (substanceLinkerHandleSelectOutputs)", packed.front());
    // Runs backwards so that erasing an entry doesn't move one still to be visited.
    for (size_t i = packed.size(); i-- > 0;)
    {
        SubstanceState& state = *packed[i];
        for (const ProceduralOutputDesc& output : state.outputs)
        {
            const uint32_t code =
                substanceLinkerHandleSelectOutputs(session.handle, kSubstanceSelectOne, output.selectUID);
            if (code != 0)
            {
                // Only this material fails; the others are still linked.
                ErrorOn(
                    state,
                    FormatString("Failed to pack substance (Substance_Linker_Select_Select, %d)", int(code)).c_str());
                Broken(state);
                packed.erase(packed.begin() + i);
                break;
            }
        }
    }
    if (packed.empty())
    {
        finish();
        return;
    }

    LinkedSubstance* record = static_cast<LinkedSubstance*>(
        AllocateWithLabel(sizeof(LinkedSubstance), 32, kMemSubstance, kAllocateOptionMayFail, __FILE__, __LINE__));
    if (record == nullptr)
    {
        ErrorString("Could not allocate memory for Substance data (PackSubstances)");
        breakAll(nullptr, nullptr);
        finish();
        return;
    }
    new (record) LinkedSubstance();

    SubstanceState& first = *packed.front();
    // Only a lone clone uses the package's store, because a block linked from several states isn't
    // that of one prototype.
    const bool singleClone = packed.size() == 1 && (first.m_Flags & kSubstanceClone) != 0;
    const auto stored = singleClone ? first.package->linkedByPrototype.find(first.m_PrototypeName)
                                    : first.package->linkedByPrototype.end();
    size_t size = 0;
    if (singleClone && stored != first.package->linkedByPrototype.end())
    {
        // The package's stored block serves the copy; nothing is linked.
        record->bytes = stored->second.first;
        size = stored->second.second;
        record->packageOwned = 1;
    }
    else
    {
        // The linked bytes belong to the linker and go with the session, while the record outlives
        // this function; hence the copies below.
        const uint8_t* linked = nullptr;
        if (substanceLinkerHandleLink(session.handle, &linked, &size) != 0)
        {
            breakAll("Failed to pack substances (substanceLinkerHandleLink)", &first);
            ReleaseLinkedSubstance(record);
            finish();
            return;
        }
        // The lookup above found no entry, so a refusal here means that memory ran out, and the
        // record tries a copy of its own.
        if (singleClone && SaveLinkedSubstance(*first.package, first.m_PrototypeName, linked, size))
        {
            record->bytes = first.package->linkedByPrototype[first.m_PrototypeName].first;
            record->packageOwned = 1;
        }
        else
        {
            if (singleClone)
                WarningString(
                    FormatString("Failed to save SBSBIN data for material %s", first.m_PrototypeName.c_str()).c_str());
            record->bytes = CopyAligned(linked, size);
            if (record->bytes == nullptr)
            {
                breakAll("Could not allocate memory for Substance linked data", &first);
                ReleaseLinkedSubstance(record);
                finish();
                return;
            }
        }
    }
    finish();

    if (substanceHandleInit(&record->handle, system->GetEngineContext(), record->bytes, size, nullptr) != 0)
    {
        record->handle = nullptr;
        breakAll("Failed to pack substances (substanceHandleInit)", &first);
        ReleaseLinkedSubstance(record);
        return;
    }
    for (SubstanceState* statePointer : packed)
    {
        SubstanceState& state = *statePointer;
        bool error = false;
        for (SubstanceInput& input : state.m_Inputs)
        {
            // The linked block has its own numbering, so the index is searched by linked UID. The
            // marker stays if the kit runs out of inputs first.
            input.internalIndex = 0xFFFFFFFFu;
            for (uint32_t index = 0;; ++index)
            {
                uint32_t uid = 0, type = 0;
                if (substanceHandleGetInputDesc(record->handle, index, &uid, &type, nullptr) != 0)
                    break;
                if (uid == input.linkedIdentifier)
                {
                    input.internalIndex = index;
                    break;
                }
            }
            if (input.internalIndex == 0xFFFFFFFFu &&
                !((state.m_Flags & kSubstanceFixedSizeAndSeed) != 0 && IsFixedName(input.name)))
                error = true;
        }
        if (error)
        {
            ErrorOn(state, "Failed to pack substances (SubstanceInputDesc)");
            Broken(state);
            continue;
        }
        // Counted before the state gets the record. The pending count and the awaiting flag go
        // together: IntegrateResults lowers the one when it clears the other.
        record->references.fetch_add(1);
        record->pendingIntegrations.fetch_add(1);
        state.m_Flags |= kSubstanceAwaitingIntegration;
        state.SetLinked(record);
        system->RegisterHandleMaterial(record->handle, state.materialID);
    }
    ReleaseLinkedSubstance(record);
}
