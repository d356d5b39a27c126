// The client's display-list recording and the calls its lists make back into it.

#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Runtime/GfxDevice/threaded/ThreadedDisplayList.h"

bool GfxDeviceClient::BeginRecording()
{
    if (m_RecordingDepth > 0)
    {
        ErrorString("GfxDevice: a display list is already being recorded");
        return false;
    }
    RecordingContext& previous = *m_CurrentContext;
    ++m_RecordingDepth;
    SetRecordingDisplayList(true);
    RecordingContext& context = m_Contexts[1];
    for (int stage = 0; stage < kGfxShaderStageCount; ++stage)
        context.stageActive[stage] = previous.stageActive[stage];
    context.shadersWereSet = false;
    context.stencilRef = 0;
    context.recordingInvalid = false;
    m_CurrentContext = &context;
    m_CurrentStream = context.stream;
    m_Serializing = true;
    return true;
}

bool GfxDeviceClient::EndRecording(GfxDisplayList** displayList, const ShaderPropertySheet* properties)
{
    if (displayList != nullptr)
        *displayList = nullptr;
    if (m_RecordingDepth == 0)
    {
        ErrorString("GfxDevice: no display list is being recorded");
        return false;
    }
    RecordingContext& context = m_Contexts[1];
    WriteCommand(kGfxCmdEndDisplayList, BeginCommand());
    DisplayListContents contents;
    contents.bytes = context.stream->GetReadBufferData();
    contents.size = context.stream->GetCurrentSize();
    contents.patches = &context.patches;
    contents.shadersSet = context.shadersWereSet;
    contents.stageActive = context.stageActive;
    contents.stencilRef = context.stencilRef;
    contents.waitCommands = context.waitCommands;
    ThreadedDisplayList* list = ThreadedDisplayList::Create(*this, contents);
    for (ThreadSharedObject* object : context.heldReferences)
        list->HoldReference(object);
    context.heldReferences.clear();
    const bool invalid = context.recordingInvalid;
    ResetRecordingContext(context);

    --m_RecordingDepth;
    SetRecordingDisplayList(m_RecordingDepth != 0);
    m_Serializing = m_RecordingDepth != 0 || (m_Threaded && m_OwnershipDepth == 0);
    m_CurrentContext = &m_Contexts[0];
    m_CurrentStream = m_Contexts[0].stream;

    list->Call(properties);
    if (invalid || displayList == nullptr)
    {
        list->Release();
        return !invalid;
    }
    *displayList = list;
    return true;
}

void GfxDeviceClient::DisplayListWritten(ThreadedDisplayList& list)
{
    if (IsRecordingIntoList())
    {
        // The recorded call runs at every call of the recording: the new list keeps the reference.
        m_Contexts[1].heldReferences.push_back(&list);
        m_Contexts[1].waitCommands += list.GetWaitCommands();
        return;
    }
    // The render thread signals after every such command of the list; the waits pair them up.
    if (m_CurrentStream == GetLiveStream())
        for (uint32_t i = 0; i < list.GetWaitCommands(); ++i)
            WaitForWorker();
}

void GfxDeviceClient::ExecuteDisplayListDirect(ThreadedDisplayList& list)
{
    if (m_Worker == nullptr)
    {
        ErrorString("GfxDevice: a display list cannot be executed without the worker");
        return;
    }
    m_Worker->ExecuteDisplayList(list);
    // With a render thread the worker signals its commands the main thread waits for, also
    // when the main thread runs them: the waits take those signals back.
    if (m_Threaded)
        for (uint32_t i = 0; i < list.GetWaitCommands(); ++i)
            WaitForWorker();
}

void GfxDeviceClient::SetShaderStagesActive(const bool* stageActive)
{
    for (int stage = 0; stage < kGfxShaderStageCount; ++stage)
        m_CurrentContext->stageActive[stage] = stageActive[stage];
}
