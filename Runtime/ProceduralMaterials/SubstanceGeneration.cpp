// One generation of a material's outputs on the worker: the cache first, then the inputs that
// changed and the outputs that need computing handed to the kit handle, the computation, the
// cache written. Kit failures become error commands for the main thread; the generation goes on.

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/ProcessorCount.h"
#include "Runtime/GfxDevice/ImageRef.h"
#include "Runtime/ProceduralMaterials/SubstanceSystem.h"

#include <algorithm>
#include <cstring>

namespace
{
// While the fixed size and seed flag is set, the values of these two inputs are not sent by
// ApplyInputs, though a dirty one still marks its outputs for computing.
bool IsSpecial(const SubstanceState& state, const SubstanceInput& input)
{
    return (state.m_Flags & kSubstanceFixedSizeAndSeed) != 0 &&
           (input.name == "$outputsize" || input.name == "$randomseed");
}

// Working state of a single generation. ApplyInputs and PushOutputs each run twice, alternating:
// pass 0 sends the real values and outputs, pass 1 repeats them as hints and clears the input
// flags.
struct Generation
{
    SubstanceState& state;
    SubstanceSystem& system;
    SubstanceHandle* handle;
    // Assembly UIDs of the outputs to compute. Pass 0 fills it and pass 1 reuses it.
    std::set<uint32_t> work;
    // Assembly UIDs that already came from the cache; PushOutputs leaves them out.
    std::set<uint32_t> loaded;
    bool changed = false;

    void Error(uint32_t code, const char* text) { system.PostError(state.materialID, code, text); }

    // The image the main thread extracts from the input's texture, in the kit's 8-bit RGBA.
    bool FillImage(SubstanceImageInput& image)
    {
        // The texture is looked up by ID for each request, so one that is gone makes the input
        // fail instead of leaving a stale pointer.
        Object* object = Object::IDToPointer(image.textureID);
        if (object == nullptr || !object->Is<Texture>())
            return false;
        const Texture& texture = *static_cast<Texture*>(object);
        const int width = std::max(1, texture.GetDataWidth()), height = std::max(1, texture.GetDataHeight());
        ImageBuffer target(width, height, kTexFormatRGBA32);
        if (!system.RequestTextureInput(state.materialID, image.textureID, target))
            return false;
        // The target buffer ends with this function, so the bytes are copied into the input, and
        // the kit's pointer below refers to that copy. The vector must not be resized while that
        // pointer is in use. A 64 x 32 image takes 8192 bytes.
        image.pixels.assign(target.data, target.data + size_t(width) * height * 4);
        image.image.width = uint32_t(width);
        image.image.height = uint32_t(height);
        image.image.pixels = image.pixels.data();
        return true;
    }

    void ApplyInputs(int pass)
    {
        size_t imageIndex = 0;
        for (SubstanceInput& input : state.m_Inputs)
        {
            SubstanceImageInput* image = nullptr;
            // imageInputs runs parallel to the image inputs alone, so the index has to advance
            // before any continue below. With inputs float, image, float, image, the second takes
            // entry 0 and the fourth entry 1.
            if (input.internalType == kSubstanceInputImage)
                image = imageIndex < state.imageInputs.size() ? &state.imageInputs[imageIndex++] : nullptr;
            const bool special = IsSpecial(state, input);
            const bool dirty = (input.flags & kInputDirty) != 0;
            if (dirty)
                changed = true;
            else if (special)
                continue;
            // The flags are cleared here and not in pass 0, because both passes choose their
            // inputs by them.
            if (pass == 1)
            {
                if ((input.flags & (kInputModified | kInputHint)) != 0)
                {
                    if ((input.flags & kInputNoHint) == 0)
                    {
                        const uint32_t code =
                            substanceHandleSetInput(handle, kSubstanceSetInputHint, input.internalIndex,
                                                    uint32_t(input.internalType), nullptr, 0);
                        if (code != 0)
                            Error(code, "Failed to apply substance input as hint");
                    }
                    changed = true;
                    input.flags &= ~uint32_t(kInputModified);
                }
                if (dirty)
                    input.flags &= ~uint32_t(kInputDirty);
                continue;
            }
            // An input that is modified but not dirty still gets its value sent. Image inputs pass
            // in every generation, so the outputs they alter are computed each time unless the
            // cache supplied them.
            if (!dirty && (input.flags & kInputModified) == 0 && input.internalType != kSubstanceInputImage)
                continue;
            if (!special)
                SetValue(input, image);
            work.insert(input.alteredTexturesUID.begin(), input.alteredTexturesUID.end());
        }
    }

    // Hands one value to the kit in the form its type asks for. A failure is posted and the input
    // skipped, while its outputs are still computed.
    void SetValue(SubstanceInput& input, SubstanceImageInput* image)
    {
        const int32_t type = input.internalType;
        const void* value = nullptr;
        // Declared at function level because value may point into it until the kit call at the
        // end.
        int32_t integers[4];
        if (type >= 0 && type <= 3)
            value = input.value.scalar;
        else if (IsSubstanceIntegerInputType(type))
        {
            // All four components are converted whatever the type uses, and fractions are cut off:
            // 2.7 becomes 2.
            for (int i = 0; i < 4; ++i)
                integers[i] = int32_t(input.value.scalar[i]);
            value = integers;
        }
        else if (type == kSubstanceInputImage)
        {
            // A non-null pixel pointer means the image was fetched before, so the main thread is
            // asked only once.
            if (image == nullptr || (image->image.pixels == nullptr && !FillImage(*image)))
            {
                Error(0, "Failed to apply substance input image");
                return;
            }
            value = &image->image;
        }
        else if (type == kSubstanceInputString)
        {
            // The converted string is stored in the input, so its units outlive this call.
            input.SetKitString(SubstanceKitString::Create(input.value.stringvalue));
            value = input.kitStringValue->units.data();
        }
        else
        {
            Error(0, "Unsupported substance input type");
            return;
        }
        if (substanceHandleSetInput(handle, 0, input.internalIndex, uint32_t(type), value, 0) != 0)
            Error(0, "Failed to apply substance input");
    }

    void PushOutputs(int pass)
    {
        // An output that has a texture but is not ready needs computing even if no input changed.
        if (pass == 0)
            for (const ProceduralOutputDesc& output : state.outputs)
                if (output.textureID != 0 && output.ready == 0)
                {
                    work.insert(output.AssemblyUID());
                    changed = true;
                }
        // The kit is given linked UIDs while work and loaded hold assembly UIDs. This table leads
        // from a linked UID back to its output and is rebuilt by each pass.
        std::map<uint32_t, ProceduralOutputDesc>& lookup = system.GetOutputLookup();
        lookup.clear();
        std::vector<uint32_t> uids;
        for (const ProceduralOutputDesc& output : state.outputs)
            if (output.textureID != 0 && work.count(output.AssemblyUID()) != 0 &&
                loaded.count(output.AssemblyUID()) == 0)
            {
                lookup[output.LinkedUID()] = output;
                uids.push_back(output.LinkedUID());
            }
        // With nothing to push, changes to inputs do not justify a computation. Clearing work also
        // makes pass 1 end here, which resets the changed mark its inputs may have set.
        if (uids.empty())
        {
            work.clear();
            changed = false;
            return;
        }
        const uint32_t code =
            substanceHandlePushOutputs(handle, pass == 0 ? kSubstancePushOutputs : kSubstancePushOutputsHints,
                                       uids.data(), uint32_t(uids.size()), 0);
        if (code != 0)
            Error(code, "Failed to apply substance texture outputs");
    }
};
} // namespace

void BuildMemoryBudgetRecord(int level, bool active, int processorMode,
                             uint8_t record[kSubstanceMemoryBudgetRecordSize])
{
    std::memset(record, 0, kSubstanceMemoryBudgetRecordSize);
    const int processors = std::max(1, GetProcessorCount());
    // At least 1, so a single processor still gets one entry of 9 in mode 2. With 8 processors,
    // entries 0 to 3 become 9 and entries 4 to 31 become 1.
    const int half = std::max(1, processors / 2);
    for (int k = 0; k < 32; ++k)
        record[4 + k] = (processorMode == 1 && k > 0) || (processorMode == 2 && k >= half) ? 1 : 9;
    uint64_t budget = 1;
    switch (level)
    {
    case 0:
        budget = 67108864;
        break;
    case 1:
        budget = 134217728;
        break;
    case 2:
        budget = 268435456;
        break;
    case 3:
        budget = 0;
        break;
    default:
        budget = 1;
        break;
    }
    // Only the fallback value of 1 is raised for an active record; the 0 of level 3 stays.
    if (active && budget == 1)
        budget = 67108864;
    std::memcpy(record + 72, &budget, sizeof(budget));
}

// Applies the active or idle level of the record to its handle. The start call is what puts the
// new budget into effect, so it is skipped if setting the budget failed. A null record or handle
// does nothing.
void SetSubstanceBudget(LinkedSubstance* record, bool active)
{
    SubstanceSystem* system = GetSubstanceSystem();
    if (record == nullptr || record->handle == nullptr || system == nullptr)
        return;
    uint8_t budget[kSubstanceMemoryBudgetRecordSize];
    BuildMemoryBudgetRecord(active ? record->activeBudgetLevel : record->idleBudgetLevel, active,
                            system->GetProcessorMode(), budget);
    if (substanceHandleSetMemoryBudget(record->handle, 0, budget, nullptr, 0) != 0)
        ErrorString("Failed to set substance memory budget");
    else if (substanceHandleStart(record->handle, 0) != 0)
        ErrorString("Failed to update substance memory budget");
}

void MakeBudgetActive(LinkedSubstance* record)
{
    SubstanceSystem* system = GetSubstanceSystem();
    if (system == nullptr)
        return;
    // The exchange empties the slot in one step, so no two callers can take the same previous
    // record and turn it idle twice.
    LinkedSubstance* previous = system->GetActiveBudget().exchange(nullptr);
    // Records can share a handle; turning the previous one idle would then touch the very handle
    // about to become active.
    if (previous != nullptr && previous != record && (record == nullptr || previous->handle != record->handle))
        SetSubstanceBudget(previous, false);
    SetSubstanceBudget(record, true);
    system->GetActiveBudget().store(record);
}

// Returns true when the state is finished with, be it from the cache, by computation or because it
// is broken, and false when there was no handle or nothing to compute.
bool GenerateState(SubstanceState& state, GeneratedOutputMap& generated)
{
    SubstanceSystem* system = GetSubstanceSystem();
    if (state.IsBroken() || system == nullptr)
        return true;
    std::set<uint32_t> loaded;
    if (LoadOutputsFromCache(state, loaded))
    {
        // Only the dirty mark goes. The modified mark stays because the handle has not received
        // these values, and a later generation that uses it must still send them.
        for (SubstanceInput& input : state.m_Inputs)
            input.flags &= ~uint32_t(kInputDirty);
        state.m_Flags &= ~uint32_t(kSubstanceRegenerateAll);
        return true;
    }
    if (state.linked == nullptr || state.linked->handle == nullptr)
        return false;
    MakeBudgetActive(state.linked);

    Generation generation{state, *system, state.linked->handle, {}, loaded};
    bool all = (state.m_Flags & kSubstanceRegenerateAll) != 0;
    state.m_Flags &= ~uint32_t(kSubstanceRegenerateAll);
    generation.ApplyInputs(0);
    all = all || (state.m_Flags & kSubstanceReadable) != 0;
    if (all)
        for (const ProceduralOutputDesc& output : state.outputs)
            generation.work.insert(output.AssemblyUID());
    generation.PushOutputs(0);
    generation.ApplyInputs(1);
    generation.PushOutputs(1);
    // Set after the last PushOutputs, which would otherwise reset it when there was nothing to
    // push.
    if (all)
        generation.changed = true;
    if ((state.m_Flags & kSubstanceReadable) == 0 && !generation.changed)
    {
        substanceHandleFlush(generation.handle);
        return false;
    }
    const uint32_t code = substanceHandleStart(generation.handle, 0);
    if (code != 0)
        generation.Error(code, "Failed to start substance computation");
    substanceHandleFlush(generation.handle);
    WriteOutputsToCache(state, generated, loaded);
    return true;
}
