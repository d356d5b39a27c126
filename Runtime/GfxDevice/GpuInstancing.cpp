/*
 * Works out which shader parameters a pass takes per instance and feeds them to the device as
 * arrays, one chunk of instances per draw. Build condenses the program's parameter lists into a
 * name-sorted table, and the compatibility check, sheet creation and chunked mesh draw all read
 * that table. Values travel in short-lived property sheets that are filled, applied to the device
 * and then released. Arrays that the source sheet lacks or holds too short are filled from the
 * layout's default sheet, or with zero or identity. The support flag is separate cached state,
 * false until it is first refreshed.
 */
#include "Runtime/GfxDevice/GpuInstancing.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The order must match the bits of InstancingBuiltin and the entries of kBuiltinKinds, because one
// index serves all three: index 3 is the object-to-world array, its bit 1 << 3 and a matrix.
const char* const kBuiltinArrayNames[kInstancingBuiltinCount] = {
    "virel_LODFadeArray", "virel_SpriteFlipArray", "virel_SpriteRendererColorArray", "virel_ObjectToWorldArray",
    "virel_WorldToObjectArray"};
// Layout kind of each built-in array.
const int32_t kBuiltinKinds[kInstancingBuiltinCount] = {kInstancingFloat, kInstancingVector, kInstancingVector,
                                                        kInstancingMatrix, kInstancingMatrix};
const uint32_t kInstancingCapabilityBit = 0x800;
const int kMaxStages = 6;

bool s_InstancingSupported = false;

// A matrix is tested first, and whatever is neither matrix nor float counts as a vector.
int32_t LayoutKindOf(const GpuProgramValueParam& param)
{
    if (param.IsMatrix())
        return kInstancingMatrix;
    return param.IsFloat() ? kInstancingFloat : kInstancingVector;
}

// Sorts by name, keeping the first entry of each name; equal names keep their order, so an
// entry added earlier (the per-instance one) wins over a later plain one.
void SortAndDeduplicate(dynamic_array<InstancingProperty>& properties)
{
    // Stability matters here: with a plain sort, a plain entry could land before the per-instance
    // entry of the same name and replace it.
    std::stable_sort(properties.begin(), properties.end(),
                     [](const InstancingProperty& a, const InstancingProperty& b) { return a.name < b.name; });
    // Compacts in place. kept never passes i, so no entry is overwritten before it is read; names
    // 7, 3, 7 sort to 3, 7, 7 and end as 3, 7.
    size_t kept = 0;
    for (size_t i = 0; i < properties.size(); ++i)
        if (kept == 0 || properties[kept - 1].name != properties[i].name)
            properties[kept++] = properties[i];
    properties.resize_uninitialized(kept);
}

// Takes over the caller's reference, so the sheet must not be touched after this call.
void ApplySharedAndRelease(GfxDevice& device, ShaderPropertySheet* sheet)
{
    device.ApplySharedShaderProperties(sheet);
    sheet->Release();
}

// Returns null when the sheet has no such property. The callers here reserve the array just before
// asking, and use the pointer before they reserve another one.
uint8_t* ArrayData(ShaderPropertySheet& sheet, int32_t name, int sheetKind)
{
    const int index = sheet.FindPropertyIndex(name, sheetKind);
    return index < 0 ? nullptr : sheet.GetData() + ShaderPropertySheet::GetOffset(sheet.GetDescriptor(index));
}

// Uses the affine inverse, so the source matrices must be affine. Each result is built in a local
// and copied bytewise, which asks no alignment of the destination.
void WriteInverses(const Matrix4x4f* source, uint32_t count, uint8_t* destination)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        Matrix4x4f inverse;
        InvertAffineMatrix(source[i], inverse);
        std::memcpy(destination + i * sizeof(Matrix4x4f), &inverse, sizeof(Matrix4x4f));
    }
}
} // namespace

const InstancingBuiltinNames& GetInstancingBuiltinNames()
{
    // Resolved on the first call and shared from then on, so later calls cost no name lookups.
    static const InstancingBuiltinNames s_Names = []
    {
        InstancingBuiltinNames names;
        for (int i = 0; i < kInstancingBuiltinCount; ++i)
            names.arrays[i] = FastPropertyName::FromName(kBuiltinArrayNames[i]);
        names.baseInstanceID = FastPropertyName::FromName("virel_BaseInstanceID");
        return names;
    }();
    return s_Names;
}

uint32_t InstancingKindSize(int32_t kind)
{
    static const uint32_t kSizes[] = {4, 16, 64};
    // The range test guards the table index, so a plain entry (0) gives 0 bytes instead of reading
    // before the table.
    return kind >= kInstancingFloat && kind <= kInstancingMatrix ? kSizes[kind - 1] : 0;
}

int InstancingKindToSheetKind(int32_t kind)
{
    // Sheet kinds run in the same order as layout kinds but start one lower. There is no range
    // check: a plain entry would give -1, so callers filter those out first.
    return kind - 1;
}

const Matrix4x4f& GetInstancingDefaultMatrix()
{
    return Matrix4x4f::identity;
}

float QuantizeInstancedLODFade(float fade)
{
    // The sign picks the encoding: -0.5 goes up as 0.5 unquantised, while 0.3 becomes floor(4.8) =
    // 4 steps, or 0.25. A fade of 1 would be 16 steps and is held at 15, or 0.9375.
    if (fade <= 0.0f)
        return -fade;
    const float steps = std::min(std::floor(fade * 16.0f), 15.0f);
    return steps * 0.0625f;
}

InstancingLayout::InstancingLayout() : properties(kMemGfxDevice)
{
    Reset();
}

void InstancingLayout::Reset()
{
    maxInstances = 0;
    builtinMask = 0;
    defaults = nullptr;
    properties.clear();
    propertyCount = 0;
    bytesPerInstance = 0;
}

// Runs in two passes: per-instance parameters first, then everything else as plain entries. The
// order lets the sizes be summed while the table holds only per-instance entries, and lets those
// win over plain ones of the same name. Since it starts with Reset, which clears defaults, a
// default sheet has to be set after this call.
void InstancingLayout::Build(const GpuProgramParamLayout* const* stages, int stageCount)
{
    Reset();
    stageCount = std::min(stageCount, kMaxStages);
    const InstancingBuiltinNames& names = GetInstancingBuiltinNames();
    for (int s = 0; s < stageCount; ++s)
    {
        if (stages[s] == nullptr)
            continue;
        for (const GpuProgramConstantBuffer& buffer : stages[s]->ConstantBuffers())
        {
            if (!buffer.isInstancing)
                continue;
            for (const GpuProgramValueParam& param : buffer.list.values)
            {
                if (param.arraySize <= 0)
                    continue;
                // The smallest array bounds the batch, since each instance needs a slot in every
                // one: arrays of 128 and 50 give 50. 0 means none seen yet.
                if (maxInstances == 0 || maxInstances > param.arraySize)
                    maxInstances = param.arraySize;
                // Built-in arrays are recorded only as mask bits, so the same array seen in
                // several stages counts once and never enters the property table.
                const int32_t* builtin = std::find(names.arrays, names.arrays + kInstancingBuiltinCount, param.name);
                if (builtin != names.arrays + kInstancingBuiltinCount)
                    builtinMask |= 1u << (builtin - names.arrays);
                else
                    properties.push_back(InstancingProperty{param.name, LayoutKindOf(param)});
            }
        }
    }
    // No per-instance array was found, so the table stays empty, without even the plain entries.
    if (maxInstances == 0)
    {
        Reset();
        return;
    }
    // Several stages can declare the same parameter; duplicates must go before the sum below or
    // their bytes would be counted twice.
    SortAndDeduplicate(properties);
    for (const InstancingProperty& property : properties)
    {
        ++propertyCount;
        bytesPerInstance += static_cast<int32_t>(InstancingKindSize(property.kind));
    }
    for (int bit = 0; bit < kInstancingBuiltinCount; ++bit)
        if (builtinMask & (1u << bit))
        {
            ++propertyCount;
            bytesPerInstance += static_cast<int32_t>(InstancingKindSize(kBuiltinKinds[bit]));
        }

    // Everything else the program reads, so that a renderer's block setting it keeps the
    // renderer out of the batch.
    for (int s = 0; s < stageCount; ++s)
    {
        if (stages[s] == nullptr)
            continue;
        for (const GpuProgramValueParam& param : stages[s]->GlobalValues().values)
            properties.push_back(InstancingProperty{param.name, kInstancingPlain});
        for (const GpuProgramConstantBuffer& buffer : stages[s]->ConstantBuffers())
            if (!buffer.isInstancing)
                for (const GpuProgramValueParam& param : buffer.list.values)
                    properties.push_back(InstancingProperty{param.name, kInstancingPlain});
    }
    // Sorting again restores the name order that FindProperty's binary search depends on.
    // propertyCount and bytesPerInstance are already final and leave the plain entries out.
    SortAndDeduplicate(properties);
}

const InstancingProperty* InstancingLayout::FindProperty(int32_t name) const
{
    // Gives the first entry not below the name, which may be a different name or the end, hence
    // the check after it.
    const InstancingProperty* found =
        std::lower_bound(properties.begin(), properties.end(), name,
                         [](const InstancingProperty& entry, int32_t key) { return entry.name < key; });
    return found != properties.end() && found->name == name ? found : nullptr;
}

bool InstancingLayout::IsCompatibleBlock(const ShaderPropertySheet* block) const
{
    if (block == nullptr)
        return true;
    // The two ends differ as soon as the block holds anything from the texture range through the
    // buffer range.
    if (block->GetRangeBegin(kShaderPropTexture) != block->GetRangeEnd(kShaderPropBuffer))
        return false;
    // Arrays are refused even when the pass never reads them.
    for (int i = 0; i < block->GetPropertyCount(); ++i)
        if (ShaderPropertySheet::GetArraySize(block->GetDescriptor(i)) > 1)
            return false;
    for (int kind = kShaderPropFloat; kind <= kShaderPropMatrix; ++kind)
        for (int i = block->GetRangeBegin(kind); i < block->GetRangeEnd(kind); ++i)
        {
            // A name the pass does not know is harmless. A plain entry has kind 0, which can never
            // equal kind + 1, so a block that sets one is always refused.
            const InstancingProperty* entry = FindProperty(block->GetNameID(i));
            if (entry != nullptr && entry->kind != kind + 1)
                return false;
        }
    return true;
}

// Only reserves the arrays; filling them is left to the caller. Both reservations up front cover
// per-instance entries and built-ins: two matrices and a vector make 144 bytes per instance, so
// 100 instances reserve 14400.
ShaderPropertySheet* InstancingLayout::CreateInstanceSheet(uint32_t count) const
{
    ShaderPropertySheet* sheet = VIREL_NEW(ShaderPropertySheet, kMemTempJobAlloc)(kMemTempJobAlloc);
    sheet->ReserveProperties(propertyCount);
    sheet->ReserveData(static_cast<size_t>(bytesPerInstance) * count);
    for (const InstancingProperty& property : properties)
        if (property.kind != kInstancingPlain)
            sheet->ReserveArrayProperty(property.name, InstancingKindToSheetKind(property.kind), count);
    const InstancingBuiltinNames& names = GetInstancingBuiltinNames();
    for (int bit = 0; bit < kInstancingBuiltinCount; ++bit)
        if (builtinMask & (1u << bit))
            sheet->ReserveArrayProperty(names.arrays[bit], InstancingKindToSheetKind(kBuiltinKinds[bit]), count);
    return sheet;
}

// Expects a layout kind of 1 to 3 and room for count elements of that kind's size. A count of 0
// writes nothing, which the chunked draw relies on when an array needs no padding.
void WriteInstancingDefault(const ShaderPropertySheet* defaults, int32_t name, int32_t kind, uint8_t* destination,
                            uint32_t count)
{
    static const float kZero[4] = {};
    const uint32_t size = InstancingKindSize(kind);
    const int sheetKind = InstancingKindToSheetKind(kind);
    const int index = defaults != nullptr ? defaults->FindPropertyIndex(name, sheetKind) : -1;
    const void* source = kind == kInstancingMatrix ? static_cast<const void*>(&GetInstancingDefaultMatrix())
                                                   : static_cast<const void*>(kZero);
    if (index >= 0)
        source = defaults->GetData() + ShaderPropertySheet::GetOffset(defaults->GetDescriptor(index));
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(destination + i * size, source, size);
}

// The world matrix array sets the instance total. With 250 matrices and a maximum of 100, the
// chunks are 100, 100 and 50 and the answer is 3. Missing or empty matrices return 0 before the
// device is touched. The user sheet is only read and stays the caller's.
int DrawMeshInstancedWithSheet(const InstancingLayout& layout, const ShaderPropertySheet& userSheet,
                               const InstancedDrawBuffers& buffers, const GfxDrawRange& range)
{
    const InstancingBuiltinNames& names = GetInstancingBuiltinNames();
    const int worldIndex = userSheet.FindPropertyIndex(names.arrays[3], kShaderPropMatrix);
    if (worldIndex < 0)
        return 0;
    const uint32_t total = ShaderPropertySheet::GetArraySize(userSheet.GetDescriptor(worldIndex));
    if (total == 0)
        return 0;
    const Matrix4x4f* worlds = reinterpret_cast<const Matrix4x4f*>(
        userSheet.GetData() + ShaderPropertySheet::GetOffset(userSheet.GetDescriptor(worldIndex)));
    GfxDevice& device = GetGfxDevice();
    ApplyInstancingBaseID(0.0f);

    // A layout without a limit draws everything in one chunk. total is above 0 here, so the step
    // is too and the loop ends.
    const uint32_t chunkSize = layout.maxInstances > 0 ? static_cast<uint32_t>(layout.maxInstances) : total;
    struct Provided
    {
        InstancingProperty property;
        int index; // in the user sheet
    };
    dynamic_array<Provided> provided(kMemTempAlloc);
    dynamic_array<InstancingProperty> lacking(kMemTempAlloc);
    bool allLongEnough = true;
    // The first chunk is the largest, so arrays of this length serve every later chunk as well.
    const uint32_t firstChunk = std::min(chunkSize, total);
    for (const InstancingProperty& property : layout.properties)
    {
        if (property.kind == kInstancingPlain)
            continue;
        const int index = userSheet.FindPropertyIndex(property.name, InstancingKindToSheetKind(property.kind));
        if (index < 0)
        {
            lacking.push_back(property);
            continue;
        }
        provided.push_back(Provided{property, index});
        // Compared with the first chunk, not the total, because this flag only decides whether
        // that chunk can use the user sheet as it is.
        if (ShaderPropertySheet::GetArraySize(userSheet.GetDescriptor(index)) < firstChunk)
            allLongEnough = false;
    }

    // Properties the user sheet lacks have the same default in every slot, so they are applied
    // once here and the loop does not send them again.
    if (!lacking.empty())
    {
        ShaderPropertySheet* sheet = VIREL_NEW(ShaderPropertySheet, kMemTempJobAlloc)(kMemTempJobAlloc);
        for (const InstancingProperty& property : lacking)
        {
            const int sheetKind = InstancingKindToSheetKind(property.kind);
            sheet->ReserveArrayProperty(property.name, sheetKind, firstChunk);
            WriteInstancingDefault(layout.defaults, property.name, property.kind,
                                   ArrayData(*sheet, property.name, sheetKind), firstChunk);
        }
        ApplySharedAndRelease(device, sheet);
    }

    const bool wantWorlds = (layout.builtinMask & kInstancingObjectToWorld) != 0;
    const bool wantInverses = (layout.builtinMask & kInstancingWorldToObject) != 0;
    int draws = 0;
    for (uint32_t start = 0; start < total; start += chunkSize)
    {
        const uint32_t count = std::min(chunkSize, total - start);
        // Slot 0 of the user sheet is instance 0 in this chunk alone, so its arrays can go up
        // without copying, world matrices included. Later chunks need their elements moved down to
        // slot 0.
        if (start == 0 && allLongEnough)
        {
            device.ApplySharedShaderProperties(&userSheet);
            if (wantInverses)
            {
                // Applied after the user sheet, so the inverses computed from the world matrices
                // are the last ones set.
                ShaderPropertySheet* sheet = VIREL_NEW(ShaderPropertySheet, kMemTempJobAlloc)(kMemTempJobAlloc);
                sheet->ReserveArrayProperty(names.arrays[4], kShaderPropMatrix, count);
                WriteInverses(worlds, count, ArrayData(*sheet, names.arrays[4], kShaderPropMatrix));
                ApplySharedAndRelease(device, sheet);
            }
        }
        else
        {
            ShaderPropertySheet* sheet = VIREL_NEW(ShaderPropertySheet, kMemTempJobAlloc)(kMemTempJobAlloc);
            for (const Provided& entry : provided)
            {
                const int sheetKind = InstancingKindToSheetKind(entry.property.kind);
                const uint32_t size = InstancingKindSize(entry.property.kind);
                sheet->ReserveArrayProperty(entry.property.name, sheetKind, count);
                uint8_t* destination = ArrayData(*sheet, entry.property.name, sheetKind);
                const uint32_t descriptor = userSheet.GetDescriptor(entry.index);
                const uint32_t length = ShaderPropertySheet::GetArraySize(descriptor);
                // The test avoids unsigned wrap-around in length - start. For an array of 120 and
                // chunks of 100, the second chunk copies 20 and pads 80, and a third starting at
                // 200 copies none and is all defaults.
                const uint32_t copied = start < length ? std::min(count, length - start) : 0;
                std::memcpy(destination,
                            userSheet.GetData() + ShaderPropertySheet::GetOffset(descriptor) + start * size,
                            static_cast<size_t>(copied) * size);
                WriteInstancingDefault(layout.defaults, entry.property.name, entry.property.kind,
                                       destination + copied * size, count - copied);
            }
            if (wantWorlds)
            {
                sheet->ReserveArrayProperty(names.arrays[3], kShaderPropMatrix, count);
                std::memcpy(ArrayData(*sheet, names.arrays[3], kShaderPropMatrix), worlds + start,
                            count * sizeof(Matrix4x4f));
            }
            if (wantInverses)
            {
                sheet->ReserveArrayProperty(names.arrays[4], kShaderPropMatrix, count);
                WriteInverses(worlds + start, count, ArrayData(*sheet, names.arrays[4], kShaderPropMatrix));
            }
            ApplySharedAndRelease(device, sheet);
        }
        // Copies the caller's range so that only the instance fields change. The base stays 0
        // because each chunk's data was moved to start at slot 0.
        GfxDrawRange chunkRange = range;
        chunkRange.instanceCount = count;
        chunkRange.baseInstance = 0;
        device.DrawBuffers(buffers.indexBuffer, buffers.streams, buffers.streamCount, &chunkRange, 1,
                           buffers.declaration, buffers.channelMask);
        ++draws;
    }
    return draws;
}

// Goes through ApplyShaderProperties, not the shared path the instance arrays take, and drops its
// own reference right after.
void ApplyInstancingBaseID(float value)
{
    ShaderPropertySheet* local = VIREL_NEW(ShaderPropertySheet, kMemTempJobAlloc)(kMemTempJobAlloc);
    local->SetFloat(GetInstancingBuiltinNames().baseInstanceID, 0, value);
    GetGfxDevice().ApplyShaderProperties(*local);
    local->Release();
}

bool IsGpuInstancingSupported()
{
    return s_InstancingSupported;
}

// The flag is a snapshot, so a change in the caps shows only after this runs again.
void RefreshGpuInstancingSupport()
{
    s_InstancingSupported = (GetGraphicsCaps().shaderCapabilityBits & kInstancingCapabilityBit) != 0;
}
