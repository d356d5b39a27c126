/*
 * Turns a renderer type into a running device: a compile-time table picks the back end, and a
 * client that records commands is put in front of it unless the flags ask for the real device
 * alone. Both paths make the back end through CreateRealGfxDevice, so a factory set beforehand
 * replaces the table for either. On the client path the order matters: the client is built first,
 * the real device is made and given an owner, and only then does the worker thread start. The
 * device globals are updated along the way and reset to not worker-owned if the real device fails.
 */
#include "Runtime/GfxDevice/CreateGfxDevice.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/GfxDevice/metal/CreateGfxDeviceMetal.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"

namespace
{
// Null means the built-in table decides. It is a plain pointer without a lock, so it has to be set
// before the creation it should affect.
RealGfxDeviceFactory s_Factory = nullptr;

// The type is passed on because one table row serves three renderer types and the back end still
// has to know which was asked for.
GfxDevice* CreateOpenGLESDevice(int rendererType)
{
    return CreateGfxDeviceGLES(rendererType);
}

// Each count must match the types listed in its row: unused array slots are zero-filled, and the
// loops stop at the count so that a filler is not taken for a type.
constexpr GfxDeviceCreator kGfxDeviceCreators[] = {
    {{kGfxRendererNull}, 1, "Null", &CreateNullGfxDevice},
    {{kGfxRendererOpenGLES20, kGfxRendererOpenGLES3x, kGfxRendererOpenGLCore}, 3, "OpenGL ES", &CreateOpenGLESDevice},
    {{kGfxRendererMetal}, 1, "Metal", &CreateGfxDeviceMetal},
};

// Counts matches instead of stopping at the first, so the assertion below fails for a type with no
// row (0) as well as for one listed twice (2).
constexpr int CountCreators(int rendererType)
{
    int count = 0;
    for (const GfxDeviceCreator& creator : kGfxDeviceCreators)
        for (int i = 0; i < creator.rendererTypeCount; ++i)
            count += creator.rendererTypes[i] == rendererType ? 1 : 0;
    return count;
}

// Catches what the per-type check cannot see, an entry beyond the renderer list. The rows add up
// to 1 + 3 + 1 = 5, which must equal the number of +1 terms the list expands to.
constexpr int CountTableEntries()
{
    int count = 0;
    for (const GfxDeviceCreator& creator : kGfxDeviceCreators)
        count += creator.rendererTypeCount;
    return count;
}

// Every renderer type has exactly one creator, and the table names no other type.
#define VIREL_GFX_CREATOR_CHECK(name, number)                                                                          \
    static_assert(CountCreators(kGfxRenderer##name) == 1, "renderer type " #name " needs exactly one creator");
VIREL_GFX_RENDERER_TYPES(VIREL_GFX_CREATOR_CHECK)
#undef VIREL_GFX_CREATOR_CHECK
#define VIREL_GFX_RENDERER_COUNT(name, number) +1
static_assert(CountTableEntries() == 0 VIREL_GFX_RENDERER_TYPES(VIREL_GFX_RENDERER_COUNT),
              "the device table names a renderer type the renderer list does not have");
#undef VIREL_GFX_RENDERER_COUNT
} // namespace

// The result points into the static table, so the caller must not free it.
const GfxDeviceCreator* FindGfxDeviceCreator(int rendererType)
{
    for (const GfxDeviceCreator& creator : kGfxDeviceCreators)
        for (int i = 0; i < creator.rendererTypeCount; ++i)
            if (creator.rendererTypes[i] == rendererType)
                return &creator;
    return nullptr;
}

void SetRealGfxDeviceFactory(RealGfxDeviceFactory factory)
{
    s_Factory = factory;
}

GfxDevice* CreateRealGfxDevice(int rendererType, bool realDeviceFlag)
{
    // Recorded before the back end is made, so the owner is already this thread while the creator
    // runs.
    SetRealGfxDeviceThreadOwnership(CurrentThread::GetID());
    // A factory gets the type unchecked, even one that has no table entry.
    if (s_Factory != nullptr)
        return s_Factory(rendererType, realDeviceFlag);
    const GfxDeviceCreator* creator = FindGfxDeviceCreator(rendererType);
    return creator != nullptr ? creator->create(rendererType) : nullptr;
}

GfxDevice* CreateGfxDevice(int rendererType, uint32_t flags)
{
    const bool realDeviceFlag = (flags & kGfxCreateRealDeviceFlag) != 0;
    if ((flags & kGfxCreateRealDeviceOnly) != 0)
    {
        GfxDevice* device = CreateRealGfxDevice(rendererType, realDeviceFlag);
        if (device == nullptr)
            return nullptr;
        SetRealGfxDevice(device);
        SetRealGfxDeviceThreadOwnership(CurrentThread::GetID());
        SetRealGfxDeviceOwnedByWorker(false);
        if ((flags & kGfxCreateSecondary) == 0)
            device->RunCreatedCallbacks();
        return device;
    }
    if ((flags & kGfxCreateThreaded) != 0 && (flags & kGfxCreateSecondary) != 0 &&
        GfxDeviceClient::GetWorkerEntry() == nullptr)
    {
        // A secondary client has no worker: nothing could read the commands.
        WarningString("GfxDevice: no render thread is available; the device client runs without one");
        // Cleared before the client is constructed from these same flags, so the client does not
        // see the threaded request.
        flags &= ~kGfxCreateThreaded;
    }
    // Serves the log line only; the steps below ask the client itself whether it has a worker and
    // runs threaded.
    const bool threaded = (flags & kGfxCreateThreaded) != 0;
    LogStringMsg("GfxDevice: creating device client; threaded=%i\n", threaded ? 1 : 0);
    SetRealGfxDeviceOwnedByWorker(true);

    GfxDeviceClient* client = VIREL_NEW(GfxDeviceClient, kMemGfxDevice)(kMemGfxDevice, flags, kGfxLiveStreamSize);
    GfxDevice* real = CreateRealGfxDevice(rendererType, realDeviceFlag);
    if (real == nullptr)
    {
        // The client has not been given a device yet, so it is deleted alone, and the ownership
        // flag set above is taken back.
        VIREL_DELETE(client, kMemGfxDevice);
        SetRealGfxDeviceOwnedByWorker(false);
        return nullptr;
    }
    // The worker owns the real device and destroys it; without one the client does.
    if (GfxDeviceWorker* worker = client->GetWorker())
        worker->SetRealDevice(real);
    else
        client->TakeRealDeviceOwnership();
    // The client and the global both get the device before the worker thread starts, so the thread
    // does not begin without one.
    client->SetRealDevice(real);
    SetRealGfxDevice(real);
    if (client->IsThreaded())
        client->StartWorkerThread();

    // The main thread takes the device for the hook, then hands it back to the render thread.
    client->AcquireThreadOwnership();
    // The cast relies on IsThreadable, and the hook has to stay between acquiring and releasing
    // the ownership.
    if (real->IsThreadable())
        static_cast<GfxThreadableDevice*>(real)->ThreadableDeviceHook();
    client->ReleaseThreadOwnership();
    // The client is what the main thread draws with: its objects are the ones kept. A secondary
    // client stands beside the main device and leaves the engine's device objects alone.
    if ((flags & kGfxCreateSecondary) == 0)
        client->RunCreatedCallbacks();
    return client;
}
