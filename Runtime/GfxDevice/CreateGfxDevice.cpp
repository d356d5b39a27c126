#include "Runtime/GfxDevice/CreateGfxDevice.h"

#include "Kits/Metal/MetalDevice.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"

namespace
{
RealGfxDeviceFactory s_Factory = nullptr;
}

void SetRealGfxDeviceFactory(RealGfxDeviceFactory factory)
{
    s_Factory = factory;
}

GfxDevice* CreateRealGfxDevice(int rendererType, bool realDeviceFlag)
{
    SetRealGfxDeviceThreadOwnership(CurrentThread::GetID());
    if (s_Factory != nullptr)
        return s_Factory(rendererType, realDeviceFlag);
    switch (rendererType)
    {
    case kGfxRendererOpenGLES20:
    case kGfxRendererOpenGLES3x:
    case kGfxRendererOpenGLCore: return CreateGfxDeviceGLES(rendererType);
    case kGfxRendererMetal: return CreateGfxDeviceMetal();
    default: return nullptr;
    }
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
        return device;
    }
    if ((flags & kGfxCreateThreaded) != 0 && (flags & kGfxCreateSecondary) != 0 &&
        GfxDeviceClient::GetWorkerEntry() == nullptr)
    {
        // A secondary client has no worker: nothing could read the commands.
        WarningString("GfxDevice: no render thread is available; the device client runs without one");
        flags &= ~kGfxCreateThreaded;
    }
    const bool threaded = (flags & kGfxCreateThreaded) != 0;
    LogStringMsg("GfxDevice: creating device client; threaded=%i\n", threaded ? 1 : 0);
    SetRealGfxDeviceOwnedByWorker(true);

    GfxDeviceClient* client = VIREL_NEW(GfxDeviceClient, kMemGfxDevice)(kMemGfxDevice, flags, kGfxLiveStreamSize);
    GfxDevice* real = CreateRealGfxDevice(rendererType, realDeviceFlag);
    if (real == nullptr)
    {
        VIREL_DELETE(client, kMemGfxDevice);
        SetRealGfxDeviceOwnedByWorker(false);
        return nullptr;
    }
    // The worker owns the real device and destroys it; without one the client does.
    if (GfxDeviceWorker* worker = client->GetWorker())
        worker->SetRealDevice(real);
    else
        client->TakeRealDeviceOwnership();
    client->SetRealDevice(real);
    SetRealGfxDevice(real);
    if (client->IsThreaded())
        client->StartWorkerThread();

    // The main thread takes the device for the hook, then hands it back to the render thread.
    client->AcquireThreadOwnership();
    if (real->IsThreadable())
        static_cast<GfxThreadableDevice*>(real)->ThreadableDeviceHook();
    client->ReleaseThreadOwnership();
    return client;
}
