/*
 * Replays recorded commands with parameter values looked up afresh at each call. Create copies the
 * recorded bytes and keeps the patches that fit inside them. Call then resolves the patches from
 * the client's built-in parameters or a property sheet: when serializing, the values go into the
 * stream and ReadPatchValues later copies them into the bytes; otherwise they are patched in place
 * and the list is executed directly. WritePatchValues and ReadPatchValues must walk kinds and
 * patches in the same order with the same sizes, because nothing in the stream marks where a run
 * starts.
 */
#include "Runtime/GfxDevice/threaded/ThreadedDisplayList.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/ResolvedParamValue.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include <algorithm>
#include <cstring>

namespace
{
// Bytes per element, indexed by patch kind. Kinds up to kPatchMatrix may hold several elements per
// patch; the last two hold exactly one.
const uint32_t kElementSizes[kPatchKindCount] = {4, 16, 64, sizeof(GfxTextureBinding), 4};
static_assert(sizeof(GfxTextureBinding) == 12, "a texture patch is one 12-byte binding");

// Bytes of one patch's run in the recorded bytes and in a stream's value block.
size_t RunBytes(int kind, const DisplayListPatch& patch)
{
    // A vector patch with three values takes 3 * 16 = 48 bytes; a texture patch takes 12 whatever
    // its valueCount says.
    return kind <= kPatchMatrix ? size_t(patch.valueCount) * kElementSizes[kind] : kElementSizes[kind];
}

bool IsBuiltinReference(uint32_t low)
{
    // All ones has every mask bit set, so it must be ruled out before the mask test or it would
    // pass as a built-in.
    return low != 0xFFFFFFFFu && (low & kBuiltinCodeMask) != 0;
}

// The upper half of the reference, read as signed: 0xFFFFFFFF becomes -1, and callers take a
// negative value as having no fixed offset.
int32_t SheetOffset(const DisplayListPatch& patch)
{
    return static_cast<int32_t>(static_cast<uint32_t>(patch.propertyReference >> 32));
}

// How many whole elements of a size fit in a sheet's data from an offset.
uint32_t ElementsInSheet(const ShaderPropertySheet& sheet, uint32_t offset, uint32_t elementSize)
{
    const size_t size = sheet.GetDataSize();
    // The offset is tested first because the unsigned subtraction would wrap. With 100 bytes of
    // data, offset 40 and 16-byte elements, 60 / 16 gives 3.
    return offset >= size ? 0u : static_cast<uint32_t>(std::min<size_t>((size - offset) / elementSize, 0xFFFFFFFFu));
}

int SheetKindOfElement(uint32_t elementSize)
{
    // Sizes other than 4 and 16 count as matrices, so pass only the element sizes of the first
    // three kinds.
    return elementSize == 4 ? kShaderPropFloat : elementSize == 16 ? kShaderPropVector : kShaderPropMatrix;
}
} // namespace

ThreadedDisplayList::ThreadedDisplayList(GfxDeviceClient& client)
    : GfxDisplayList(kMemGfxDevice), m_Client(&client), m_Bytes(kMemDynamicArray), m_ValueTotals{},
      m_ShadersSet(false), m_StageActive{}, m_StencilRef(0), m_WaitCommands(0), m_HeldReferences(kMemGfxDevice)
{
}

ThreadedDisplayList::~ThreadedDisplayList()
{
    for (ThreadSharedObject* object : m_HeldReferences)
        object->Release();
}

ThreadedDisplayList* ThreadedDisplayList::Create(GfxDeviceClient& client, const DisplayListContents& contents)
{
    ThreadedDisplayList* list = VIREL_NEW(ThreadedDisplayList, kMemGfxDevice)(client);
    if (contents.size != 0)
    {
        list->m_Bytes.resize_uninitialized(contents.size);
        std::memcpy(list->m_Bytes.data(), contents.bytes, contents.size);
    }
    for (int kind = 0; kind < kPatchKindCount; ++kind)
    {
        uint64_t total = 0;
        if (contents.patches != nullptr)
        {
            // The test subtracts instead of adding, so a huge offset cannot wrap around. With 100
            // recorded bytes, a 16-byte run at offset 96 is dropped, since only 4 bytes remain. A
            // dropped patch is also left out of the total, which keeps the block size equal to the
            // sum of the kept runs.
            for (const DisplayListPatch& patch : contents.patches->patches[kind])
            {
                // A run outside the bytes would be written past them at every call.
                if (patch.byteOffset > list->m_Bytes.size() ||
                    RunBytes(kind, patch) > list->m_Bytes.size() - patch.byteOffset)
                {
                    ErrorStringMsg("Display list: a parameter patch at byte %llu lies outside the %llu recorded bytes",
                                   static_cast<unsigned long long>(patch.byteOffset),
                                   static_cast<unsigned long long>(list->m_Bytes.size()));
                    continue;
                }
                list->m_Patches[kind].push_back(patch);
                total += kind <= kPatchMatrix ? patch.valueCount : 1u;
            }
        }
        // The recording's totals are these sums; the value blocks are sized by them.
        list->m_ValueTotals[kind] = total;
    }
    list->m_ShadersSet = contents.shadersSet;
    if (contents.stageActive != nullptr)
        std::memcpy(list->m_StageActive, contents.stageActive, sizeof(list->m_StageActive));
    list->m_StencilRef = contents.stencilRef;
    list->m_WaitCommands = contents.waitCommands;
    return list;
}

// Takes over a reference the caller already owns: none is added here, and the destructor releases
// one per entry.
void ThreadedDisplayList::HoldReference(ThreadSharedObject* object)
{
    m_HeldReferences.push_back(object);
}

// Adds one reference per entry on top of the list's own. These must be dropped elsewhere, because
// the destructor releases only the list's own.
void ThreadedDisplayList::AddExecutionReferences()
{
    for (ThreadSharedObject* object : m_HeldReferences)
        object->AddRef();
}

// Values are taken at the moment of the call, so later changes to the built-ins do not reach a
// play already written to the stream.
const BuiltinShaderParams* ThreadedDisplayList::MainThreadBuiltins() const
{
    return &m_Client->GetBuiltinParams();
}

void ThreadedDisplayList::Call(const ShaderPropertySheet* properties)
{
    GfxDeviceClient& client = *m_Client;
    if (client.IsSerializing())
    {
        ThreadedStreamBuffer& stream = client.GetCurrentStream();
        // The execution drops this reference; a list being recorded keeps it as its own.
        AddRef();
        // The reader must take the id, the list's address and the value blocks in this order. The
        // recorded bytes are left alone on this path, since an earlier play may still be waiting
        // to use them.
        stream.WriteValueType<uint32_t>(kGfxCmdPlayDisplayList, 4);
        stream.WriteValueType<uint64_t>(reinterpret_cast<uintptr_t>(this), 8);
        WritePatchValues(stream, properties);
        client.SubmitCommands();
        client.DisplayListWritten(*this);
    }
    else
    {
        // Patching and execution follow each other on this thread, so no other call's values can
        // come between them.
        PatchValuesInPlace(properties);
        client.ExecuteDisplayListDirect(*this);
    }
    // The client's state is updated now, even if the written play has not run yet. Stage activity
    // is passed on only when the recording set shaders; the stencil reference always is.
    if (m_ShadersSet)
        client.SetShaderStagesActive(m_StageActive);
    client.SetStencilRefWithoutState(m_StencilRef);
}

// Copies as many elements as the source can give, up to the patch's valueCount, and reports both
// numbers. The source is a built-in table, a fixed sheet offset or a sheet lookup, in that order
// of choice. Elements that were not found are left unwritten for ResolvePatch to fill.
ThreadedDisplayList::FetchResult ThreadedDisplayList::FetchPatchValues(const DisplayListPatch& patch, void* destination,
                                                                       uint32_t elementSize,
                                                                       const BuiltinShaderParams* builtins,
                                                                       const ShaderPropertySheet* properties)
{
    const uint32_t count = patch.valueCount;
    const uint32_t low = static_cast<uint32_t>(patch.propertyReference);
    const uint8_t* source = nullptr;
    uint32_t available = 0;
    if (IsBuiltinReference(low))
    {
        if (builtins == nullptr)
            return FetchResult{0, count};
        const uint32_t index = low & kBuiltinCodeIndexMask;
        const uint8_t* table = nullptr;
        uint32_t stride = 0;
        uint32_t entries = 0;
        switch (low & kBuiltinCodeMask)
        {
        case kBuiltinCodeVector:
            table = reinterpret_cast<const uint8_t*>(builtins->vectors);
            stride = sizeof(builtins->vectors[0]);
            entries = kBuiltinVectorCount;
            break;
        case kBuiltinCodeMatrix:
            table = reinterpret_cast<const uint8_t*>(builtins->matrices);
            stride = sizeof(builtins->matrices[0]);
            entries = kBuiltinMatrixCount;
            break;
        default:
            table = reinterpret_cast<const uint8_t*>(builtins->textures);
            stride = sizeof(builtins->textures[0]);
            entries = kBuiltinTextureCount;
            break;
        }
        if (index >= entries)
            return FetchResult{0, count};
        // A run never reads past the end of its table.
        source = table + size_t(index) * stride;
        // Counted in the patch's elements, not table entries: with 16-byte entries and 4-byte
        // elements, starting at the second-last entry leaves 2 * 16 / 4 = 8.
        available = static_cast<uint32_t>(size_t(entries - index) * stride / elementSize);
    }
    else if (properties == nullptr)
        return FetchResult{0, count};
    else if (SheetOffset(patch) >= 0)
    {
        const uint32_t offset = static_cast<uint32_t>(SheetOffset(patch));
        source = properties->GetData() + offset;
        // The sheet given now may hold less data than the recorded array size suggests, so the
        // smaller limit wins.
        available = std::min<uint32_t>(patch.recordedArraySize, ElementsInSheet(*properties, offset, elementSize));
    }
    else
    {
        // No fixed offset, so the low half is looked up in this sheet, with the property kind
        // derived from the element size.
        const int index = properties->FindPropertyIndex(static_cast<int32_t>(low), SheetKindOfElement(elementSize));
        if (index < 0)
            return FetchResult{0, count};
        const uint32_t descriptor = properties->GetDescriptor(index);
        const uint32_t offset = ShaderPropertySheet::GetOffset(descriptor);
        source = properties->GetData() + offset;
        available =
            std::min(ShaderPropertySheet::GetArraySize(descriptor), ElementsInSheet(*properties, offset, elementSize));
    }
    const uint32_t copied = std::min(count, available);
    if (copied != 0)
        std::memcpy(destination, source, size_t(copied) * elementSize);
    return FetchResult{copied, count};
}

// Fills the patch's whole run, RunBytes long, even when no source is found. The destination may be
// fresh stream memory, so a skipped part would send leftover bytes.
void ThreadedDisplayList::ResolvePatch(int kind, const DisplayListPatch& patch, uint8_t* destination,
                                       const BuiltinShaderParams* builtins, const ShaderPropertySheet* properties) const
{
    const uint32_t low = static_cast<uint32_t>(patch.propertyReference);
    const int32_t offset = SheetOffset(patch);
    if (kind <= kPatchMatrix)
    {
        const uint32_t elementSize = kElementSizes[kind];
        const FetchResult fetched = FetchPatchValues(patch, destination, elementSize, builtins, properties);
        // If a matrix patch wants 4 and 3 were found, filling starts at byte 192.
        uint8_t* rest = destination + size_t(fetched.copied) * elementSize;
        for (uint32_t i = fetched.copied; i < fetched.count; ++i, rest += elementSize)
        {
            // Missing matrices become identity, because a zero matrix would collapse whatever it
            // transforms; other missing values become zero.
            if (kind == kPatchMatrix)
                std::memcpy(rest, &Matrix4x4f::identity, elementSize);
            else
                std::memset(rest, 0, elementSize);
        }
        return;
    }
    if (kind == kPatchTexture)
    {
        // The source holds {texture id, dimension, ...}.
        const void* source = nullptr;
        // Only a built-in texture code within the table is accepted. A sheet source needs a fixed
        // offset with at least 8 bytes behind it, enough for the id and dimension.
        if (IsBuiltinReference(low))
        {
            const uint32_t index = low & kBuiltinCodeIndexMask;
            if (builtins != nullptr && (low & kBuiltinCodeMask) == kBuiltinCodeTexture && index < kBuiltinTextureCount)
                source = &builtins->textures[index];
        }
        else if (properties != nullptr && offset >= 0 &&
                 ElementsInSheet(*properties, static_cast<uint32_t>(offset), 2 * sizeof(uint32_t)) != 0)
            source = properties->GetData() + offset;
        // This empty binding is what gets written when no source was found.
        GfxTextureBinding binding = {0, 0, TextureHandle()};
        if (source != nullptr)
            MakeTextureBinding(source, static_cast<int32_t>(patch.bindingWord0), patch.bindingWord1, binding);
        std::memcpy(destination, &binding, sizeof(binding));
        return;
    }
    uint32_t value = 0;
    if (properties != nullptr)
    {
        // A fixed offset wins over the lookup; if neither leads to four readable bytes, the value
        // stays 0.
        const int at = offset >= 0 ? offset : properties->FindBufferValueOffset(static_cast<int32_t>(low));
        if (at >= 0 && ElementsInSheet(*properties, static_cast<uint32_t>(at), sizeof(value)) != 0)
            std::memcpy(&value, properties->GetData() + at, sizeof(value));
    }
    std::memcpy(destination, &value, sizeof(value));
}

void ThreadedDisplayList::WritePatchValues(ThreadedStreamBuffer& stream, const ShaderPropertySheet* properties) const
{
    const BuiltinShaderParams* builtins = MainThreadBuiltins();
    for (int kind = 0; kind < kPatchKindCount; ++kind)
    {
        // ReadPatchValues skips empty kinds too; both sides must, or later blocks would be read
        // from the wrong place.
        if (m_Patches[kind].empty())
            continue;
        // One block holds all runs of a kind. Two vector patches of 2 and 3 values give a total of
        // 5, so 80 bytes, which the loop fills as 32 + 48.
        const size_t blockBytes = size_t(m_ValueTotals[kind]) * kElementSizes[kind];
        uint8_t* block = static_cast<uint8_t*>(
            stream.GetWriteDataPointer(static_cast<ThreadedStreamBuffer::size_type>(blockBytes), 4));
        if (block == nullptr)
            return; // the stream has logged why
        for (const DisplayListPatch& patch : m_Patches[kind])
        {
            ResolvePatch(kind, patch, block, builtins, properties);
            block += RunBytes(kind, patch);
        }
    }
}

// Writes to the same destinations ReadPatchValues would use, but without the stream in between.
void ThreadedDisplayList::PatchValuesInPlace(const ShaderPropertySheet* properties)
{
    const BuiltinShaderParams* builtins = MainThreadBuiltins();
    for (int kind = 0; kind < kPatchKindCount; ++kind)
        for (const DisplayListPatch& patch : m_Patches[kind])
            ResolvePatch(kind, patch, m_Bytes.data() + patch.byteOffset, builtins, properties);
}

// Call this once the command's id and list address have been read, as the blocks come next. Each
// play overwrites the same places, so nothing has to be restored between plays.
void ThreadedDisplayList::ReadPatchValues(ThreadedStreamBuffer& stream)
{
    for (int kind = 0; kind < kPatchKindCount; ++kind)
    {
        if (m_Patches[kind].empty())
            continue;
        const size_t blockBytes = size_t(m_ValueTotals[kind]) * kElementSizes[kind];
        const uint8_t* block = static_cast<const uint8_t*>(
            stream.GetReadDataPointer(static_cast<ThreadedStreamBuffer::size_type>(blockBytes), 4));
        if (block == nullptr)
            return;
        for (const DisplayListPatch& patch : m_Patches[kind])
        {
            const size_t run = RunBytes(kind, patch);
            // No bounds test is needed, because Create kept only runs that fit inside the bytes.
            std::memcpy(m_Bytes.data() + patch.byteOffset, block, run);
            block += run;
        }
    }
}
