/*
 * Ties the data of one camera render to reference counts, so that work on other threads can
 * outlive the render call. CreateRenderLoopContext replaces the holder's context with one that
 * points into the culling results, and ReleaseContext gives it up. The culling results live at
 * least as long as the context, through the reference it takes on them.
 */
#include "Runtime/Lighting/RenderLoopContext.h"

#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Camera/CameraStack.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/Shaders/GrabTextures.h"

RenderLoopContext::RenderLoopContext(MemoryLabel label)
    : ThreadSharedObject(label), opaqueObjects(label), transparentObjects(label)
{
}

RenderLoopContext::~RenderLoopContext()
{
    // Both node pointers lead into the shared data, so they are cleared before the release that
    // may destroy it.
    CullResultsSharedData* data = sharedData;
    sharedData = nullptr;
    nodes = nullptr;
    extraNodes = nullptr;
    if (data != nullptr)
        data->Release();
    transparentObjects.release_storage();
    opaqueObjects.release_storage();
}

CameraRenderLoop* CameraRenderLoop::Create()
{
    return VIREL_NEW(CameraRenderLoop, kMemRenderer)();
}

void CameraRenderLoop::Destroy(CameraRenderLoop* holder)
{
    if (holder == nullptr)
        return;
    if (holder->context != nullptr)
        ReleaseContext(*holder);
    VIREL_DELETE(holder, kMemRenderer);
}

void CameraRenderLoop::ReleaseContext(CameraRenderLoop& holder)
{
    ReleaseGrabTextures();
    RenderLoopContext* context = holder.context;
    // The holder forgets the context before the release, which may destroy it.
    holder.context = nullptr;
    if (context != nullptr)
        context->Release();
}

RenderLoopContext* NewRenderLoopContext(Camera& camera, CullResultsSharedData& sharedData)
{
    RenderLoopContext* context = VIREL_NEW(RenderLoopContext, kMemTempJobAlloc)(kMemTempJobAlloc);
    // This reference keeps the two node queues below valid for the context's whole life.
    sharedData.AddRef();
    context->camera = &camera;
    context->sharedData = &sharedData;
    context->nodes = &sharedData.visibleNodes;
    context->extraNodes = &sharedData.commandBufferNodes;
    return context;
}

RenderLoopContext* CreateRenderLoopContext(Camera& camera, CullResultsSharedData& sharedData, CameraRenderLoop& holder)
{
    // Overwriting the pointer without this would lose the holder's reference to the earlier
    // context.
    if (holder.context != nullptr)
        CameraRenderLoop::ReleaseContext(holder);
    RenderLoopContext* context = NewRenderLoopContext(camera, sharedData);
    context->holder = &holder;
    const CameraRenderManager* manager = GetCameraRenderManager();
    const CameraStackState* stack = manager != nullptr ? manager->GetCurrentStackState() : nullptr;
    context->stackMode = stack != nullptr && stack->firstStack ? 1 : 0;
    holder.context = context;
    return context;
}
