/*
 * Keeps two ordered lists of image filters and runs a list as a chain, in which a filter reads its
 * predecessor's output and the last one writes towards the destination. The two entry points that
 * take an ImageFilters get their textures from the camera stack being drawn. They return the
 * target to go on with, or null without a usable stack or when a filter destroyed the camera.
 * Temporaries are given back as soon as they have been read, so the chain holds at most two at a
 * time.
 */
#include "Runtime/Camera/ImageFilters.h"

#include "Runtime/Camera/Blit.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraDeviceScopes.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Camera/CameraStack.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"

namespace
{
// Compacts the list in place: entries to keep slide down over removed ones, so their order stays
// and only the tail is cut.
void RemoveMatching(ImageFilterList& list, const ImageFilter& filter)
{
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (!(list[i] == filter))
            list[kept++] = list[i];
    list.resize_uninitialized(kept);
}

// Searches from the back for the last entry whose key is not greater and inserts after it, so
// filters of equal key stay in the order they were added. With keys 0, 2, 2, 5 a new 2 goes to
// index 3; when no entry qualifies it goes to the front.
void InsertOrdered(ImageFilterList& list, const ImageFilter& filter)
{
    const int key = GetImageFilterOrderKey(filter.behaviour);
    size_t position = 0;
    for (size_t i = list.size(); i > 0; --i)
    {
        if (GetImageFilterOrderKey(list[i - 1].behaviour) <= key)
        {
            position = i;
            break;
        }
    }
    list.insert(list.begin() + position, filter);
}

int DepthSliceForChain(const RenderTexture* destination)
{
    return destination != nullptr && destination->GetDimension() == kTexDim2DArray ? -1 : 0;
}

bool IsHDRTarget(const RenderTexture* texture)
{
    if (texture == nullptr)
        return false;
    const int format = texture->GetColorFormat();
    return format == kRTFormatDefaultHDR || IsFloatRenderTextureFormat(static_cast<RenderTextureFormat>(format));
}

void ReleaseTemp(RenderTexture* texture)
{
    if (TempRenderTexturePool* pool = GetTempRenderTexturePool())
        pool->Release(texture);
}

// The final copy of a chain, into the viewport of the last camera when one is given.
void BlitIntoDestination(ShaderPassState& passState, RenderTexture* source, RenderTexture* destination,
                         const Rectf* lastCameraRect)
{
    // The rectangle counts only with a destination texture; a null destination leaves the viewport
    // alone.
    const bool useCameraRect = destination != nullptr && lastCameraRect != nullptr;
    RectInt savedViewport = {};
    if (useCameraRect)
    {
        savedViewport = GetGfxDevice().GetViewport();
        SetViewportFromRect(*lastCameraRect);
    }
    Blit(passState, source, destination, DepthSliceForChain(destination), Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f),
         useCameraRect);
    if (useCameraRect)
        GetGfxDevice().SetViewport(savedViewport);
}
// The stack being drawn, when it has a camera and the frame's global shader state exists.
CameraStackState* CurrentStackWithCamera()
{
    // A non-null answer lets callers use the current camera and the global pass state without
    // checking them again.
    const CameraRenderManager* manager = GetCameraRenderManager();
    CameraStackState* state = manager != nullptr ? manager->GetCurrentStackState() : nullptr;
    if (state == nullptr || state->currentCamera == nullptr || GetGlobalShaderPassState() == nullptr)
        return nullptr;
    return state;
}
} // namespace

ImageFilters::ImageFilters() : m_AfterOpaque(kMemRenderer), m_AfterEverything(kMemRenderer) {}

void ImageFilters::Add(const ImageFilter& filter)
{
    // Clearing both lists first means that adding a filter again moves it, even from one list to
    // the other, instead of running it twice.
    RemoveMatching(m_AfterOpaque, filter);
    RemoveMatching(m_AfterEverything, filter);
    InsertOrdered(filter.afterOpaque != 0 ? m_AfterOpaque : m_AfterEverything, filter);
}

void ImageFilters::Remove(Virel::Component* behaviour, ImageFilterFunction function)
{
    // Only the behaviour and the function are filled in, so the comparison must rest on these two
    // for the stored entry to be found.
    ImageFilter filter;
    filter.behaviour = behaviour;
    filter.function = function;
    RemoveMatching(m_AfterOpaque, filter);
    RemoveMatching(m_AfterEverything, filter);
}

// The key is the component's index on its game object, so filters run in component order. A
// behaviour without a game object gets -1 and sorts ahead of the others.
int GetImageFilterOrderKey(const Virel::Component* behaviour)
{
    const GameObject* gameObject = behaviour != nullptr ? behaviour->GetGameObjectPtr() : nullptr;
    if (gameObject == nullptr)
        return -1;
    for (size_t i = 0; i < gameObject->GetComponentCount(); ++i)
        if (&gameObject->GetComponentAtIndex(i) == behaviour)
            return int(i);
    return -1;
}

namespace
{
// A filter of a running chain with its behaviour's id: a script's filter may destroy the camera
// whose list the chain was taken from, or a later filter's behaviour, so the chain runs over a
// copy and checks each behaviour by its id before calling it.
struct ChainFilter
{
    ImageFilter filter;
    int32_t behaviourID;
};

bool Gone(int32_t instanceID, const Object* object)
{
    // The pointer is compared but not followed, since its object may already be destroyed. An id
    // of 0 stands for nothing to watch and does not count as gone.
    return instanceID != 0 && Object::IDToPointer(instanceID) != object;
}

// Runs the filter from one texture into the other; one whose behaviour is gone passes its source
// through unchanged.
void RunFilter(ShaderPassState& passState, const ChainFilter& entry, RenderTexture* from, RenderTexture* to)
{
    if (Gone(entry.behaviourID, entry.filter.behaviour))
        Blit(passState, from, to, DepthSliceForChain(to), Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f), false);
    else
        entry.filter.function(entry.filter.behaviour, from, to);
}

// The chain of RenderImageFilterChain for a camera known by its id (0 for none): when a filter
// destroys the camera the chain stops there, gives its temporaries back and answers false.
bool RunImageFilterChain(ShaderPassState& passState, RenderTexture* source, RenderTexture* destination,
                         const ImageFilterList& list, const Rectf* lastCameraRect, const Camera* camera,
                         int32_t cameraID)
{
    // True means that the camera is still there, not that anything was drawn.
    if (GetGraphicsCaps().npotRenderTargetSupport == 0)
        return true;
    if (list.empty())
    {
        // The image is already in place here, and going on would discard it before it could be
        // copied.
        if (source == destination)
            return true;
        SetResolveFlag(destination, true);
        DiscardTargetContents(destination);
        BlitIntoDestination(passState, source, destination, lastCameraRect);
        return true;
    }

    dynamic_array<ChainFilter> filters(kMemTempAlloc);
    filters.reserve(list.size());
    // The ids are read before the first filter runs, because afterwards a behaviour's pointer may
    // no longer be valid.
    for (const ImageFilter& filter : list)
        filters.push_back({filter, filter.behaviour != nullptr ? filter.behaviour->GetInstanceID() : 0});
    const bool sRGB = GetActiveColorSpace() == kLinearColorSpace;
    bool hdr = IsHDRTarget(source);
    RenderTexture* previous = source;
    // Runs all filters but the last; a single filter skips the loop altogether.
    for (size_t i = 0; i + 1 < filters.size(); ++i)
    {
        // The flag is cleared before the temporary is taken, so the converting filter already
        // writes to a non-HDR one, and it is not set again. From an HDR source with the second of
        // four filters converting, the first output is HDR and the next two are not.
        const ChainFilter& entry = filters[i];
        if (entry.filter.transformsToLDR != 0)
            hdr = false;
        // A null source gives no texture to model the temporary on, so the camera's variant is
        // used.
        RenderTexture* next =
            previous != nullptr ? AcquireImageEffectsTemp(*previous, hdr, sRGB) : AcquireCameraImageEffectsTemp(hdr);
        DiscardTargetContents(next);
        RunFilter(passState, entry, previous, next);
        // The source belongs to the caller; what is released here are the chain's own temporaries,
        // once the filter has read them.
        if (previous != source)
            ReleaseTemp(previous);
        previous = next;
        if (Gone(cameraID, camera))
        {
            // By now this is the output just written, which no later filter will read.
            if (previous != source)
                ReleaseTemp(previous);
            return false;
        }
    }

    const ChainFilter& last = filters.back();
    RenderTexture* target = destination;
    // The last filter would otherwise read and write one texture. This arises when a single filter
    // has the same source and destination; with more filters the last reads a temporary and can
    // write the destination directly.
    const bool throughTemp = destination == previous;
    if (throughTemp)
        target = destination != nullptr ? AcquireImageEffectsTemp(*destination, hdr, sRGB)
                                        : AcquireCameraImageEffectsTemp(hdr);
    SetResolveFlag(target, true);
    DiscardTargetContents(target);
    RunFilter(passState, last, previous, target);
    if (previous != source)
        ReleaseTemp(previous);
    const bool cameraGone = Gone(cameraID, camera);
    if (throughTemp)
    {
        // With the camera gone the destination is left untouched, but the temporary still goes
        // back to the pool.
        if (!cameraGone)
        {
            SetResolveFlag(target, true);
            DiscardTargetContents(destination);
            BlitIntoDestination(passState, target, destination, nullptr);
        }
        ReleaseTemp(target);
    }
    return !cameraGone;
}
} // namespace

void RenderImageFilterChain(ShaderPassState& passState, RenderTexture* source, RenderTexture* destination,
                            const ImageFilterList& filters, const Rectf* lastCameraRect)
{
    // A camera id of 0 turns the camera check off, so the chain runs to its end.
    RunImageFilterChain(passState, source, destination, filters, lastCameraRect, nullptr, 0);
}

RenderTexture* RenderOpaqueImageFilters(const ImageFilters& filters)
{
    CameraStackState* state = CurrentStackWithCamera();
    if (state == nullptr)
        return nullptr;
    Camera* camera = state->currentCamera;
    RenderTexture* target = state->GetSourceTarget();
    // The target is both source and destination, so an empty list costs nothing and a single
    // filter goes through a temporary.
    if (!RunImageFilterChain(*GetGlobalShaderPassState(), target, target, filters.GetAfterOpaqueFilters(), nullptr,
                             camera, camera->GetInstanceID()))
        return nullptr;
    // The camera may be followed again only because the chain reported that it survived.
    return state->GetTargetForCamera(*camera);
}

RenderTexture* RenderImageFilters(const ImageFilters& filters)
{
    CameraStackState* state = CurrentStackWithCamera();
    if (state == nullptr)
        return nullptr;
    Camera* camera = state->currentCamera;
    RenderTexture* source = state->GetSourceTarget();
    RenderTexture* destination = state->GetDestinationTarget();
    const bool last = state->IsLastCamera();
    // Taken before the chain runs, as a local copy that stays valid even if a filter destroys the
    // camera.
    const Rectf pixelRect = camera->GetPixelRect();
    if (!RunImageFilterChain(*GetGlobalShaderPassState(), source, destination, filters.GetAfterEverythingFilters(),
                             last ? &pixelRect : nullptr, camera, camera->GetInstanceID()))
        return nullptr;
    return last ? state->GetFinalTarget() : state->GetTargetForCamera(*camera);
}
