/*
 * Routes the Metal device's hook table to one installed object: captureless lambdas read a static
 * pointer, so Install must come before the first hook call and Uninstall after the last. The Metal
 * device, queues and depth textures are made at the init hook, not in the constructor. During a
 * frame the acquire hook takes a drawable from the layer and hands out its texture; the end hook
 * presents that drawable and drops it. Counters are atomic and the statistics sit under a mutex,
 * so another thread may read them.
 */
#include "Runtime/GfxDevice/metal/HeadlessMetalProvider.h"

#include "Kits/Metal/MTLCommandQueue.h"
#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLTexture.h"
#include "Runtime/Core/Utilities/FileBackupExclusion.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"

HeadlessMetalProvider* HeadlessMetalProvider::s_Installed = nullptr;

HeadlessMetalProvider::HeadlessMetalProvider(int width, int height)
{
    m_Layer.SetDrawableSize(width, height);
    m_Color.width = m_Depth.width = width;
    m_Color.height = m_Depth.height = height;
    m_Color.depth = m_Depth.depth = 1;
    m_Color.samples = m_Depth.samples = 1;
    m_Color.dim = m_Depth.dim = 2;
    m_Color.colorSurface = 1;
    m_Color.backBuffer = m_Depth.backBuffer = 1;
    // The record points at a member of this object, so the object must outlive every use of the
    // record.
    m_Color.displaySurface = &m_Layer;
    m_Depth.depthFormat = 2;
}

HeadlessMetalProvider::~HeadlessMetalProvider()
{
    // Hooks go first, so that the device cannot reach surfaces about to be released.
    Uninstall();
    m_Drawable.Set(nullptr);
    ReleaseMetalSurfaceTextures(&m_Color);
    ReleaseMetalSurfaceTextures(&m_Depth);
}

MTLTexture* HeadlessMetalProvider::AcquireDrawable()
{
    ++m_AcquireCount;
    // Further calls in a frame return the same drawable: three calls count as three acquires but
    // take one drawable. If the layer gave none, the next call asks again.
    if (!m_Drawable)
        m_Drawable.Set(m_Layer.NextDrawable());
    return m_Drawable ? m_Drawable->GetTexture() : nullptr;
}

void HeadlessMetalProvider::EndFrame()
{
    ++m_EndCount;
    if (!m_Drawable)
        return;
    // With no current command buffer the drawable is dropped without being presented or counted.
    if (MTLCommandBuffer* commands = GetMetalDeviceCurrentCommandBuffer())
    {
        commands->PresentDrawable(m_Drawable.Get());
        ++m_PresentedDrawables;
    }
    m_Drawable.Set(nullptr);
}

void HeadlessMetalProvider::Install()
{
    // Set before the table is handed over, because the lambdas dereference it unchecked.
    s_Installed = this;
    // The entries are positional and must follow the field order of the struct. The table is
    // shared: a later Install by another provider redirects the same lambdas.
    static const GfxDeviceMetalHooks kHooks = {[] { return s_Installed->GetDevice(); },
                                               nullptr,
                                               [] { s_Installed->InitRendering(); },
                                               [] { return s_Installed->GetCommandQueue(); },
                                               [] { return s_Installed->GetDrawableCommandQueue(); },
                                               [] { return s_Installed->GetColorSurface(); },
                                               [] { return s_Installed->GetDepthSurface(); },
                                               nullptr,
                                               [](void*) { return s_Installed->AcquireDrawable(); },
                                               [] { ++s_Installed->m_StartCount; },
                                               [] { s_Installed->EndFrame(); },
                                               [](const MetalFrameStatistics& statistics)
                                               {
                                                   std::lock_guard<std::mutex> lock(s_Installed->m_StatisticsLock);
                                                   s_Installed->m_LastStatistics = statistics;
                                                   ++s_Installed->m_PresentCount;
                                               },
                                               [](const char* path, int flag)
                                               { return SetFileBackupExclusion(path, flag != 0); },
                                               nullptr,
                                               nullptr};
    SetGfxDeviceMetalHooks(&kHooks);
}

void HeadlessMetalProvider::Uninstall()
{
    // A provider replaced by a later Install must not remove its successor's hooks.
    if (s_Installed != this)
        return;
    SetGfxDeviceMetalHooks(nullptr);
    s_Installed = nullptr;
}

MetalFrameStatistics HeadlessMetalProvider::GetLastStatistics() const
{
    std::lock_guard<std::mutex> lock(m_StatisticsLock);
    return m_LastStatistics;
}

void HeadlessMetalProvider::InitRendering()
{
    ++m_InitCount;
    // A repeated call keeps the existing objects; after a failed creation the device is still
    // null, so the next call tries again.
    if (m_Device)
        return;
    m_Device = MTLStrong<MTLDevice>::Adopt(MTLCreateSystemDefaultDevice());
    if (!m_Device)
        return;
    m_Queue = MTLStrong<MTLCommandQueue>::Adopt(m_Device->NewCommandQueue());
    m_DrawableQueue = MTLStrong<MTLCommandQueue>::Adopt(m_Device->NewCommandQueue());
    m_Layer.SetDevice(m_Device.Get());
    // The display's depth: separate depth and stencil textures, as the device's depth surfaces.
    MTLTextureDescriptor descriptor;
    descriptor.width = uint32_t(m_Depth.width);
    descriptor.height = uint32_t(m_Depth.height);
    descriptor.storageMode = MTLStorageModePrivate;
    descriptor.usage = MTLTextureUsageRenderTarget;
    for (int plane = 0; plane < 2; ++plane)
    {
        descriptor.pixelFormat = plane == 0 ? MTLPixelFormatDepth32Float : MTLPixelFormatStencil8;
        MTLTexture* texture = m_Device->NewTexture(&descriptor);
        SetMetalSurfaceTexture(plane == 0 ? m_Depth.texture : m_Depth.stencilTexture, texture);
        // Gives back the reference that NewTexture returned; the surface record holds its own.
        if (texture != nullptr)
            texture->Release();
    }
}
