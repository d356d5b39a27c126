// The client's state and parameter slots: clears, pipeline states, matrices and stereo, winding,
// viewport and scissor, texture and sampler bindings, shader properties and programs, and
// constant buffers.

#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"
#include "Runtime/GfxDevice/threaded/ClientRenderSurfaces.h"
#include "Runtime/GfxDevice/threaded/GfxCommandEntries.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClientCommands.h"

#include <cstring>

// Clears and the projection's inversion.

void GfxDeviceClient::Clear(uint32_t clearFlags, const float color[4], float depth, int stencil)
{
    if (IsStatsGathering())
    {
        // At most eight color targets are marked, however large m_ColorCount is.
        if ((clearFlags & kGfxClearColor) != 0)
            for (int i = 0; i < m_ColorCount && i < 8; ++i)
                SetSurfaceUsage(m_Colors[i], kGfxSurfaceCleared);
        // Depth and stencil share one surface, so clearing either marks it.
        if ((clearFlags & (kGfxClearDepth | kGfxClearStencil)) != 0)
            SetSurfaceUsage(m_Depth, kGfxSurfaceCleared);
    }
    if (!m_Serializing)
    {
        m_RealDevice->Clear(clearFlags, color, depth, stencil);
        return;
    }
    struct
    {
        uint32_t flags;
        float color[4];
        float depth;
        int32_t stencil;
    } record = {clearFlags, {0, 0, 0, 0}, depth, stencil};
    // A null color is allowed and travels as four zeros.
    if (color != nullptr)
        std::memcpy(record.color, color, sizeof(record.color));
    // Flags, four color floats, depth and stencil: 4 + 16 + 4 + 4 = 28.
    static_assert(sizeof(record) == 28, "the clear record");
    Record(kGfxCmdClear, Rec(record));
}

bool GfxDeviceClient::KeepSetInvertProjectionMatrix(bool enable)
{
    // False tells the generated member not to forward, so setting the same value again records
    // nothing.
    if (GetInvertProjectionMatrix() == enable)
        return false;
    // While the scope is open, other slots that the base calls update the client's copies without
    // being recorded. The single command forwarded afterwards stands for them all.
    BaseOnlyScope base(*this);
    GfxDevice::SetInvertProjectionMatrix(enable);
    return true;
}

// Pipeline state.

template <typename Desc, typename Real>
const Real* GfxDeviceClient::CreateState(StateCache<Desc, Real>& cache, const Desc& desc, uint32_t command,
                                         const Real* (GfxDevice::*create)(const Desc&))
{
    // Equal descriptions share one record, so a repeated create returns the same pointer and sends
    // no command.
    const StateDescKey<Desc> key = StateDescKey<Desc>::Of(desc);
    typename StateCache<Desc, Real>::iterator found = cache.find(key);
    if (found != cache.end())
        return reinterpret_cast<const Real*>(&found->second);
    // The record's address serves as the state's handle and also travels in the command. Cached
    // records must therefore never move or be erased while either is in use.
    GfxClientStateRecord<Desc, Real>& record = cache[key];
    // The description is filled in before the command is recorded, because the render thread may
    // read it as soon as the command is visible.
    record.desc = desc;
    record.real = nullptr;
    if (m_Serializing)
        Record(command, &record);
    else
        record.real = (m_RealDevice->*create)(desc);
    // The returned pointer is a client record under the real state's type. It must be turned back
    // into a record before use, never read as a real state.
    return reinterpret_cast<const Real*>(&record);
}

const CachedBlendState* GfxDeviceClient::CreateBlendState(const BlendStateDesc& desc)
{
    // Each kind of state has its own cache and command. The member pointer is used only when the
    // real device is called directly.
    return CreateState(m_BlendStates, desc, kGfxCmdCreateBlendState, &GfxDevice::CreateBlendState);
}

const CachedDepthState* GfxDeviceClient::CreateDepthState(const DepthStateDesc& desc)
{
    return CreateState(m_DepthStates, desc, kGfxCmdCreateDepthState, &GfxDevice::CreateDepthState);
}

const CachedStencilState* GfxDeviceClient::CreateStencilState(const StencilStateDesc& desc)
{
    return CreateState(m_StencilStates, desc, kGfxCmdCreateStencilState, &GfxDevice::CreateStencilState);
}

const CachedRasterState* GfxDeviceClient::CreateRasterState(const RasterStateDesc& desc)
{
    return CreateState(m_RasterStates, desc, kGfxCmdCreateRasterState, &GfxDevice::CreateRasterState);
}

void GfxDeviceClient::SetStencilRefWithoutState(int stencilRef)
{
    GfxDevice::SetStencilRefWithoutState(stencilRef);
    // The current context keeps its own reference value beside the base's copy, so a recording has
    // its own. No command is recorded here.
    m_CurrentContext->stencilRef = stencilRef;
}

bool GfxDeviceClient::KeepSetSRGBWrite(bool enable)
{
    // The copy lets GetSRGBWrite answer at once, without asking a device that may not have reached
    // the command yet.
    m_SRGBWrite = enable;
    return true;
}

bool GfxDeviceClient::GetSRGBWrite()
{
    return m_SRGBWrite;
}

bool GfxDeviceClient::KeepSetUserBackfaceMode(bool enable)
{
    SetUserBackfaceFlag(enable);
    // The flag changes how later states are resolved, so the state is marked dirty even if the
    // value is the same as before.
    SetStateDirty();
    return true;
}

bool GfxDeviceClient::KeepSetForceCullMode(int cullMode)
{
    SetForceCullModeValue(cullMode);
    SetStateDirty();
    return true;
}

bool GfxDeviceClient::KeepSetWireframe(bool enable)
{
    // Kept so that GetWireframe answers from the client while the command is still under way.
    m_Wireframe = enable;
    return true;
}

bool GfxDeviceClient::GetWireframe()
{
    return m_Wireframe;
}

// Matrices and stereo: the base keeps the client's copies first, so that the getters answer
// here; the slots it would call in turn only update the copies while it runs.

bool GfxDeviceClient::KeepSetViewMatrix(const Matrix4x4f& matrix)
{
    // The base may update the view-projection matrix in turn. Under the scope that call only
    // refreshes the client's copy, and the real device makes its own when it performs this
    // command.
    BaseOnlyScope base(*this);
    GfxDevice::SetViewMatrix(matrix);
    return true;
}

bool GfxDeviceClient::KeepSetProjectionMatrix(const Matrix4x4f& matrix)
{
    BaseOnlyScope base(*this);
    GfxDevice::SetProjectionMatrix(matrix);
    return true;
}

bool GfxDeviceClient::KeepUpdateViewProjectionMatrix()
{
    GfxDevice::UpdateViewProjectionMatrix();
    // A direct call is forwarded. A call made by a base body under a BaseOnlyScope answers false
    // and only refreshes the copy.
    return !m_BaseOnly;
}

bool GfxDeviceClient::KeepSetStereoMatrix(int eye, int type, const Matrix4x4f& matrix)
{
    // The copy is always updated; whether the call is also forwarded depends on who made it, as
    // with the view-projection update.
    GfxDevice::SetStereoMatrix(eye, type, matrix);
    return !m_BaseOnly;
}

bool GfxDeviceClient::KeepSetStereoViewport(int eye, const RectInt& rect)
{
    BaseOnlyScope base(*this);
    GfxDevice::SetStereoViewport(eye, rect);
    return true;
}

void GfxDeviceClient::SetStereoScissorRects(const RectInt rects[2])
{
    // Null is ignored on both paths, before the base or the real device could read two rectangles
    // from it.
    if (rects == nullptr)
        return;
    {
        // The inner braces end the scope before the command goes out, so it covers only the base's
        // own calls.
        BaseOnlyScope base(*this);
        GfxDevice::SetStereoScissorRects(rects);
    }
    if (m_Serializing)
    {
        // Both rectangles are copied into one local block, so the command carries values rather
        // than the caller's pointer.
        RectInt both[2] = {rects[0], rects[1]};
        Record(kGfxCmdSetStereoScissorRects, Rec(both));
    }
    else
        m_RealDevice->SetStereoScissorRects(rects);
}

void GfxDeviceClient::SetupStereoConstantBuffers(int leftBufferName, int rightBufferName, int sharedBufferName,
                                                 int size)
{
    if (!m_Serializing)
    {
        m_RealDevice->SetupStereoConstantBuffers(leftBufferName, rightBufferName, sharedBufferName, size);
        return;
    }
    struct
    {
        // The fourth integer fills the gap before the 8-byte size: 4 × 4 + 8 = 24, with no hidden
        // padding.
        int32_t left, right, shared, padding;
        int64_t size;
    } record = {leftBufferName, rightBufferName, sharedBufferName, 0, size};
    static_assert(sizeof(record) == 24, "the stereo constant-buffer record");
    Record(kGfxCmdSetupStereoConstantBuffers, Rec(record));
}

bool GfxDeviceClient::KeepSetStereoActiveEye(int eye)
{
    // Selecting the eye that is already active records nothing.
    if (GetStereoActiveEye() == eye)
        return false;
    GfxDevice::SetStereoActiveEye(eye);
    return true;
}

// Winding, viewport, scissor, textures and shader parameters.

bool GfxDeviceClient::KeepSetViewport(const RectInt& rect)
{
    // GetViewport answers from this copy, so it shows the last value asked for, even if the render
    // thread has not applied it yet.
    m_Viewport = rect;
    return true;
}

RectInt GfxDeviceClient::GetViewport()
{
    return m_Viewport;
}

bool GfxDeviceClient::KeepSetScissorRect(const RectInt& rect)
{
    m_ScissorRect = rect;
    m_ScissorState = 1;
    // Calls the base makes while it keeps the client's copies are not the caller's: the real
    // device makes its own when it performs their command.
    return !m_BaseOnly;
}

bool GfxDeviceClient::KeepDisableScissor()
{
    // Only the state changes. The rectangle stays, so GetScissorRect still returns the last one
    // set.
    m_ScissorState = 0;
    return true;
}

bool GfxDeviceClient::IsScissorEnabled()
{
    return m_ScissorState == 1;
}

RectInt GfxDeviceClient::GetScissorRect()
{
    return m_ScissorRect;
}

void GfxDeviceClient::SetTextures(int shaderStage, int count, const GfxTextureBinding* textures)
{
    if (!m_Serializing)
    {
        m_RealDevice->SetTextures(shaderStage, count, textures);
        return;
    }
    // A null array or a count of zero or less becomes count 0 with an empty block. Three bindings
    // give an 8-byte head and 3 × 12 = 36 bytes; as the count written is never negative, the
    // unsigned cast below is exact.
    const int32_t head[2] = {shaderStage, count > 0 && textures != nullptr ? count : 0};
    static_assert(sizeof(GfxTextureBinding) == 12, "the texture binding record");
    GfxCommandValues& values = BeginCommand();
    values.Block(head, sizeof(head)).Block(textures, sizeof(GfxTextureBinding) * static_cast<uint32_t>(head[1]));
    WriteCommand(kGfxCmdSetTextures, values);
}

void GfxDeviceClient::SetSamplers(int shaderStage, int count, const uint64_t* samplers)
{
    if (!m_Serializing)
    {
        m_RealDevice->SetSamplers(shaderStage, count, samplers);
        return;
    }
    // The same rule as for textures: the count in the head matches the block that follows. Three
    // samplers take 24 bytes, and null gives 0.
    const int32_t head[2] = {shaderStage, count > 0 && samplers != nullptr ? count : 0};
    GfxCommandValues& values = BeginCommand();
    values.Block(head, sizeof(head)).Block(samplers, sizeof(uint64_t) * static_cast<uint32_t>(head[1]));
    WriteCommand(kGfxCmdSetSamplers, values);
}

void GfxDeviceClient::SetTextureParams(TextureHandle texture, const GfxTextureParams& params)
{
    // Asks for more than m_Serializing alone, because taking ownership clears that flag on a
    // threaded client.
    if (!ThreadedOrSerializing())
    {
        m_RealDevice->SetTextureParams(texture, params);
        return;
    }
    // The block travels as 40 bytes; the parameters fill its start.
    uint8_t block[40] = {};
    static_assert(sizeof(GfxTextureParams) <= sizeof(block), "the texture-parameter block");
    // Only the parameters' own size is copied; the remaining bytes stay zero, so the block's
    // content is fully determined.
    std::memcpy(block, &params, sizeof(GfxTextureParams));
    Record(kGfxCmdSetTextureParams, texture, Rec(block));
}

void GfxDeviceClient::ApplyShaderProperties(const ShaderPropertySheet& properties)
{
    if (!m_Serializing)
    {
        m_RealDevice->ApplyShaderProperties(properties);
        return;
    }
    // An empty sheet has nothing to apply, so no command is spent on it.
    if (properties.IsEmpty())
        return;
    // The sheet is flattened while recording, so the caller may change or free it as soon as this
    // returns. ApplySharedShaderProperties shares the sheet instead of copying it.
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.resize_uninitialized(properties.GetFlatSize());
    properties.WriteFlat(bytes.data());
    GfxCommandValues& values = BeginCommand();
    values.Long(bytes.size()).Block(bytes.data(), bytes.size());
    WriteCommand(kGfxCmdApplyShaderProperties, values);
}

void GfxDeviceClient::ApplySharedShaderProperties(const ShaderPropertySheet* properties)
{
    if (!m_Serializing)
    {
        m_RealDevice->ApplySharedShaderProperties(properties);
        return;
    }
    if (properties == nullptr)
        return;
    // The render thread drops this reference once it has applied the sheet; in a display list
    // it is the list's, and each execution adds the one it drops.
    ShaderPropertySheet* shared = const_cast<ShaderPropertySheet*>(properties);
    // The reference is taken before the command is recorded: once the command is visible, the
    // render thread may drop its reference at any moment. Only the pointer travels, so the sheet
    // must not change until it has been applied.
    shared->AddRef();
    if (IsRecordingIntoList())
        m_Contexts[1].heldReferences.push_back(shared);
    Record(kGfxCmdApplySharedShaderProperties, properties);
}

// GPU programs and constant buffers.

GpuProgram* GfxDeviceClient::CreateGpuProgram(int programType, const core::string& source,
                                              GpuProgramCreationOutput& output)
{
    // Creates directly when there is no render thread, when this client holds the device, or when
    // already on the device's thread. In the last case a queued request would wait for the very
    // thread that is waiting.
    if (!m_Threaded || m_OwnershipDepth > 0 || IsRealGfxDeviceThread())
        return m_RealDevice->CreateGpuProgram(programType, source, output);
    GpuProgram* program = nullptr;
    GpuProgramRequest* request = GpuProgramRequest::Create(programType, source, output, &program);
    // The request is queued before it is announced, so the render thread finds it when the command
    // or the wake-up arrives.
    m_WorkerLink->PushRequest(request);
    if (pthread_equal(CurrentThread::GetID(), m_WriterThread) != 0)
    {
        // The main thread is the live stream's writer: it announces the request in the stream.
        ThreadedStreamBuffer* current = m_CurrentStream;
        // The announcement goes into the live stream even during a recording, because this call
        // waits for its answer now and cannot wait for a later replay.
        m_CurrentStream = GetLiveStream();
        WriteCommand(kGfxCmdCreateGpuProgram, BeginCommand());
        m_CurrentStream = current;
    }
    else
    {
        // Another thread must not write into the main thread's stream; the render thread serves
        // the queue whenever it waits for commands.
        GetLiveStream()->WakeReader();
    }
    // The request holds the address of the local program pointer, so the function must not return,
    // nor the request be destroyed, before this signal.
    request->done.WaitForSignal();
    GpuProgramRequest::Destroy(request);
    return program;
}

void GfxDeviceClient::SetShadersMainThread(const GfxShaderPrograms& programs, const ShaderPropertySheet& properties,
                                           const GfxPassParameters& passParameters)
{
    RecordingContext& context = *m_CurrentContext;
    GpuProgram* stagePrograms[kGfxShaderStageCount] = {};
    const GpuProgramParamLayout* layouts[kGfxShaderStageCount] = {};
    for (int stage = 0; stage < kGfxShaderStageCount; ++stage)
    {
        // Clears the flags left by the previous programs; stages that get no program stay
        // inactive.
        context.stageActive[stage] = false;
        const ShaderSubProgram* sub = programs.stages[stage];
        // A stage without a sub-program and one whose sub-program has no GPU program are treated
        // alike: both table entries stay null.
        if (sub == nullptr || sub->m_GpuProgram == nullptr)
            continue;
        stagePrograms[stage] = sub->m_GpuProgram;
        layouts[stage] = &sub->m_Parameters;
    }
    // Activation needs a second loop. A GLSL program switches on stages 1 and 2 from whichever
    // slot it sits in, and in the loop above the resets of those stages could undo that.
    for (int stage = 0; stage < kGfxShaderStageCount; ++stage)
    {
        if (stagePrograms[stage] == nullptr)
            continue;
        const int kind = stagePrograms[stage]->GetProgramKind();
        if (kind == stage)
            context.stageActive[stage] = true;
        if (kind == kGpuProgramKindGLSL)
            context.stageActive[1] = context.stageActive[2] = true;
    }
    context.shadersWereSet = true;

    if (m_Serializing)
    {
        struct
        {
            GpuProgram* programs[kGfxShaderStageCount];
            const GpuProgramParamLayout* layouts[kGfxShaderStageCount];
        } record;
        // Six stages with two 8-byte pointers each: 6 × 16 = 96. The list of value arrays below
        // also names six, so a change to the stage count must reach both.
        static_assert(sizeof(record) == 96, "the shader record");
        std::memcpy(record.programs, stagePrograms, sizeof(record.programs));
        std::memcpy(record.layouts, layouts, sizeof(record.layouts));
        // Each stage gets its own array because its size must be written ahead of its bytes.
        dynamic_array<uint8_t> stageValues[kGfxShaderStageCount] = {
            dynamic_array<uint8_t>(kMemTempAlloc), dynamic_array<uint8_t>(kMemTempAlloc),
            dynamic_array<uint8_t>(kMemTempAlloc), dynamic_array<uint8_t>(kMemTempAlloc),
            dynamic_array<uint8_t>(kMemTempAlloc), dynamic_array<uint8_t>(kMemTempAlloc)};
        // Into a display list, each stage's values note their patches from the start of the
        // stage's block; the blocks' places in the recording are known once written.
        const bool patching = IsRecordingIntoList();
        GpuProgramPatchLists stagePatches[kGfxShaderStageCount];
        GfxCommandValues& values = BeginCommand();
        values.Record(record);
        for (int stage = 0; stage < kGfxShaderStageCount; ++stage)
        {
            // An empty stage adds neither length nor block; its null program in the record shows
            // that nothing follows for it.
            if (stagePrograms[stage] == nullptr)
                continue;
            bool invalid = false;
            // Patches are collected only for a display list, and validity is asked about only
            // while recording. Otherwise null is passed for both.
            layouts[stage]->WriteValues(&properties, passParameters.properties, stageValues[stage], 0,
                                        patching ? &stagePatches[stage] : nullptr,
                                        m_RecordingDepth > 0 ? &invalid : nullptr);
            // Results accumulate: one stage that cannot be replayed spoils the recording, and a
            // later valid stage does not restore it.
            context.recordingInvalid = context.recordingInvalid || invalid;
            values.Int(static_cast<uint32_t>(stageValues[stage].size()))
                .Block(stageValues[stage].data(), stageValues[stage].size());
        }
        // If the command was not written, its patches are dropped too, since they would point at
        // bytes that are not in the recording.
        if (WriteCommand(kGfxCmdSetShadersMainThread, values) && patching)
        {
            // The stages' blocks end the command, each after its length word and padded to 4.
            uint64_t blockStarts[kGfxShaderStageCount] = {};
            // Read right after the write, so the end of the stream is the end of this command.
            // Anything written in between would shift every block start.
            uint64_t end = m_CurrentStream->GetCurrentSize();
            for (int stage = kGfxShaderStageCount - 1; stage >= 0; --stage)
            {
                if (stagePrograms[stage] == nullptr)
                    continue;
                // Works backwards from the end. With stages 0 and 1 holding 10 and 8 bytes and the
                // end at 200, stage 1 starts at 192 and its length word at 188; stage 0 is padded
                // to 12 and starts at 176.
                blockStarts[stage] = end - ((stageValues[stage].size() + 3) & ~size_t(3));
                end = blockStarts[stage] - sizeof(uint32_t);
            }
            for (int stage = 0; stage < kGfxShaderStageCount; ++stage)
            {
                for (int kind = 0; kind < kPatchKindCount; ++kind)
                {
                    for (DisplayListPatch patch : stagePatches[stage].patches[kind])
                    {
                        // The loop variable is a copy, so the stage's own list stays relative.
                        // Offset 4 in a block starting at 176 becomes 180 in the recording.
                        patch.byteOffset += blockStarts[stage];
                        context.patches.patches[kind].push_back(patch);
                    }
                    // Totals grow across the stages and across all commands of the recording.
                    context.patches.valueTotals[kind] += stagePatches[stage].valueTotals[kind];
                }
            }
        }
        return;
    }
    if (m_RealDevice->IsThreadable())
    {
        // On the direct path all stages share one buffer in stage order, where the recorded form
        // keeps a block for each.
        dynamic_array<uint8_t> buffer(kMemTempAlloc);
        for (int stage = 0; stage < kGfxShaderStageCount; ++stage)
            if (stagePrograms[stage] != nullptr)
                layouts[stage]->WriteValues(&properties, passParameters.properties, buffer, 0, nullptr, nullptr);
        // The cast relies on the IsThreadable test above; any other device gets the unflattened
        // arguments.
        static_cast<GfxThreadableDevice*>(m_RealDevice)->SetShadersThreadable(stagePrograms, layouts, buffer.data());
    }
    else
        m_RealDevice->SetShadersMainThread(programs, properties, passParameters);
}

bool GfxDeviceClient::IsShaderStageActive(int stage)
{
    // The range is tested before the array is read, so an out-of-range stage is simply inactive.
    // The answer comes from the current context, so a recording sees the programs it set itself.
    return stage >= 0 && stage < kGfxShaderStageCount && m_CurrentContext->stageActive[stage];
}

void GfxDeviceClient::DestroySubProgram(ShaderSubProgram* subProgram)
{
    if (!m_Serializing)
    {
        m_RealDevice->DestroySubProgram(subProgram);
        return;
    }
    // A replayed list would repeat the destruction for a sub-program that is already gone, so the
    // recording is marked invalid.
    MarkRecordingInvalid();
    Record(kGfxCmdDestroySubProgram, subProgram);
}

void GfxDeviceClient::DestroyGpuProgram(GpuProgram* program)
{
    if (m_Threaded && m_OwnershipDepth == 0 && !IsRealGfxDeviceThread())
    {
        // Commands already recorded may hold pointers to this program, as SetShadersMainThread
        // writes them, so a recording in progress must not be replayed.
        MarkRecordingInvalid();
        ThreadedStreamBuffer* current = m_CurrentStream;
        // The destruction belongs to the live stream, after the commands already there that may
        // still use the program.
        m_CurrentStream = GetLiveStream();
        Record(kGfxCmdDestroyGpuProgram, program);
        m_CurrentStream = current;
        return;
    }
    m_RealDevice->DestroyGpuProgram(program);
}

void GfxDeviceClient::UpdateConstantBuffer(int bufferName, int size, const void* data)
{
    if (!m_Serializing)
    {
        m_RealDevice->UpdateConstantBuffer(bufferName, size, data);
        return;
    }
    struct
    {
        int32_t name, padding;
        int64_t size;
        // The last 7 bytes fill the record up to 24: 4 + 4 + 8 + 1 + 7. The flag is 1 only for
        // non-null data with a positive size, and a negative size is written as 0.
        uint8_t hasData, pad[7];
    } record = {bufferName, 0, size > 0 ? size : 0, data != nullptr && size > 0 ? uint8_t(1) : uint8_t(0), {}};
    static_assert(sizeof(record) == 24, "the constant-buffer record");
    // The table entry is looked up at compile time, so the assertion below stops the build if the
    // command's items change without this writer.
    constexpr const GfxCommandInfo& command =
        GfxCommandEntries::kCommands[GfxCommandEntries::IndexOf(kGfxCmdUpdateConstantBuffer)];
    static_assert(command.itemCount == 2 && command.items[0].kind == kGfxItemRec && command.items[0].size == 24 &&
                      command.items[1].kind == kGfxItemBytes && command.items[1].condition == kGfxIfNonZero,
                  "the constant-buffer update's direct writer follows its items");
    // A frame's small updates go straight into the stream, as the table walk below would write
    // them; large ones through the walk's checks.
    if (m_CurrentStream != nullptr && (!record.hasData || size <= 4096))
    {
        ThreadedStreamBuffer& stream = *m_CurrentStream;
        // The order is fixed by the items: command number, record, then the bytes if there are
        // any. Each is written with its own alignment, which the reader must apply in the same
        // way.
        stream.WriteValueType<uint32_t>(kGfxCmdUpdateConstantBuffer, 4);
        stream.WriteData(&record, sizeof(record), command.items[0].alignment);
        if (record.hasData)
            stream.WriteData(data, static_cast<uint32_t>(size), command.items[1].alignment);
        // This path bypasses WriteCommand, so it has to submit the command itself with the table's
        // marks.
        SubmitGfxCommand(stream, command.marks);
        return;
    }
    // Reached with more than 4096 bytes of data or without a current stream: 4096 bytes still go
    // the direct way, 4097 come here.
    GfxCommandValues& values = BeginCommand();
    values.Record(record);
    if (record.hasData)
        values.Block(data, static_cast<uint64_t>(size));
    WriteCommand(kGfxCmdUpdateConstantBuffer, values);
}

// Stereo mode and the VR module.

bool GfxDeviceClient::KeepSetStereoMode(int mode)
{
    // Setting the mode already in force changes nothing and is not forwarded.
    if (GetStereoMode() == mode)
        return false;
    // Must come before SetStereoModeValue, because it needs the old mode as well as the new one.
    GetStereoSupport().SetSinglePassStereo(GetStereoMode(), mode);
    SetStereoModeValue(mode);
    SetStateDirty();
    return true;
}

void GfxDeviceClient::ForwardToVRModule(intptr_t first, intptr_t second)
{
    if (!m_Serializing)
    {
        m_RealDevice->ForwardToVRModule(first, second);
        return;
    }
    const int32_t record[2] = {static_cast<int32_t>(first), static_cast<int32_t>(second)};
    Record(kGfxCmdForwardToVRModule, Rec(record));
}
