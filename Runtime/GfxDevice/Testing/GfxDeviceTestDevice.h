/*
 * Gives tests a device whose overrides forward to the recording base first and then do a small
 * amount of real work: allocating buffers, answering surface requests, and keeping viewport and
 * winding. What they leave behind sits in public members for a test to set or read. A separate
 * scope object copies capability fields and hook addresses when constructed and puts them back
 * when destroyed, so it has to be created before a test changes them.
 */
#pragma once
// A minimal device for the base bodies' tests: the recording device with every base body
// passed through, and real buffers, surfaces, viewport and winding behind the required slots
// the bodies call.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"

#include <cstring>
#include <vector>

// Contents are filled only from initial data. A buffer created without any keeps an empty vector
// even though desc.size is set, so take the size from desc.
struct TestBuffer : GfxBuffer
{
    std::vector<uint8_t> contents;
};

class TestDevice : public RecordingGfxDevice
{
public:
    explicit TestDevice(GfxCallLog* log = nullptr) : RecordingGfxDevice(log) { SetPassThroughAll(true); }
    // Releases while the object is still a TestDevice. In a base destructor virtual calls no
    // longer reach this class, so a release made there would bypass the DeleteBuffer below and its
    // count.
    ~TestDevice() override { ReleaseDeviceResources(); }

    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc, const void* initialData, int flags) override
    {
        // The base's result is dropped; callers get the TestBuffer made here, which DeleteBuffer
        // relies on.
        RecordingGfxDevice::CreateBuffer(desc, initialData, flags);
        TestBuffer* buffer = new TestBuffer();
        buffer->desc = desc;
        if (initialData != nullptr)
        {
            const uint8_t* bytes = static_cast<const uint8_t*>(initialData);
            buffer->contents.assign(bytes, bytes + desc.size);
        }
        LinkBuffer(buffer);
        ++liveBuffers;
        return buffer;
    }
    void DeleteBuffer(GfxBuffer* buffer) override
    {
        RecordingGfxDevice::DeleteBuffer(buffer);
        // Unlinking comes before the delete because it still needs a live buffer.
        UnlinkBuffer(buffer);
        // The cast is valid only for buffers from CreateBuffer above; it lets the delete free the
        // contents vector as well.
        delete static_cast<TestBuffer*>(buffer);
        --liveBuffers;
    }

    int GetRenderSurfaceRecordSize(bool color) override
    {
        RecordingGfxDevice::GetRenderSurfaceRecordSize(color);
        // Eight bytes more than the base record, for colour and depth alike, so the answer can be
        // told from plain sizeof(RenderSurfaceBase).
        return static_cast<int>(sizeof(RenderSurfaceBase)) + 8;
    }
    bool CreateColorSurfaceBacking(RenderSurfaceBase* surface, int format) override
    {
        RecordingGfxDevice::CreateColorSurfaceBacking(surface, format);
        return backingSucceeds;
    }
    bool CreateDepthSurfaceBacking(RenderSurfaceBase* surface, int format) override
    {
        RecordingGfxDevice::CreateDepthSurfaceBacking(surface, format);
        return backingSucceeds;
    }

    void SetViewport(const RectInt& rect) override
    {
        RecordingGfxDevice::SetViewport(rect);
        viewport = rect;
    }
    RectInt GetViewport() override
    {
        RecordingGfxDevice::GetViewport();
        return viewport;
    }
    void SetInvertWinding(bool invert) override
    {
        RecordingGfxDevice::SetInvertWinding(invert);
        invertWinding = invert;
    }
    void SetUserBackfaceMode(bool enable) override
    {
        RecordingGfxDevice::SetUserBackfaceMode(enable);
        SetUserBackfaceFlag(enable);
    }
    // Combines the user backface mode, held by the base class, with the invert flag kept here, so
    // the answer follows both setters.
    bool FrontFaceIsClockwise() const { return IsFrontFaceClockwise(GetUserBackfaceMode(), invertWinding); }

    // Set to false to make both colour and depth backing creation report failure.
    bool backingSucceeds = true;
    RectInt viewport = {0, 0, 0, 0};
    bool invertWinding = false;
    // Creations minus deletions; zero once every created buffer has been deleted.
    int liveBuffers = 0;
};

// Restores the capability record and the hooks a test changed, and clears the device globals.
class GfxDeviceTestScope
{
public:
    // Capabilities are copied by value but hooks only by address. The tables installed at this
    // point must outlive the scope, and edits made inside one of them are not undone, only its
    // replacement.
    GfxDeviceTestScope()
        : m_Caps(GetGraphicsCaps()), m_Textures(&GetGfxDeviceTextureHooks()),
          m_Uploads(&GetGfxDeviceAsyncUploadHooks()), m_Plugins(&GetGfxDevicePluginHooks()),
          m_Compute(&GetGfxDeviceComputeHooks()), m_Platform(&GetGfxDevicePlatformHooks()),
          m_TextureTable(&GetGfxDeviceTextureTableHooks())
    {
    }
    ~GfxDeviceTestScope()
    {
        GraphicsCaps& caps = GetGraphicsCaps();
        // Only these fields return to their old values. A test that changes another capability
        // needs it added to SavedCaps, its constructor and this list.
        caps.usesReversedDepth = m_Caps.usesReversedDepth;
        caps.usesMinusOneToOneDepth = m_Caps.usesMinusOneToOneDepth;
        caps.hasThreadedRenderJobs = m_Caps.hasThreadedRenderJobs;
        caps.maxRenderTextureSize = m_Caps.maxRenderTextureSize;
        caps.isOS10OrLater = m_Caps.isOS10OrLater;
        caps.shaderHardwareTier = m_Caps.shaderHardwareTier;
        caps.supportedVertexChannels = m_Caps.supportedVertexChannels;
        caps.hasNativeQuads = m_Caps.hasNativeQuads;
        SetGfxDeviceTextureHooks(m_Textures);
        SetGfxDeviceAsyncUploadHooks(m_Uploads);
        SetGfxDevicePluginHooks(m_Plugins);
        SetGfxDeviceComputeHooks(m_Compute);
        SetGfxDevicePlatformHooks(m_Platform);
        SetGfxDeviceTextureTableHooks(m_TextureTable);
        // The globals become null rather than their earlier values, and nothing is deleted here,
        // so whoever made the device still has to destroy it.
        SetGfxDevice(nullptr);
        SetRealGfxDevice(nullptr);
        SetRealGfxDeviceOwnedByWorker(false);
    }

private:
    struct SavedCaps
    {
        explicit SavedCaps(const GraphicsCaps& caps)
            : usesReversedDepth(caps.usesReversedDepth), usesMinusOneToOneDepth(caps.usesMinusOneToOneDepth),
              hasThreadedRenderJobs(caps.hasThreadedRenderJobs), maxRenderTextureSize(caps.maxRenderTextureSize),
              isOS10OrLater(caps.isOS10OrLater), shaderHardwareTier(caps.shaderHardwareTier),
              supportedVertexChannels(caps.supportedVertexChannels), hasNativeQuads(caps.hasNativeQuads)
        {
        }
        bool usesReversedDepth;
        bool usesMinusOneToOneDepth;
        bool hasThreadedRenderJobs;
        uint32_t maxRenderTextureSize;
        bool isOS10OrLater;
        int32_t shaderHardwareTier;
        uint32_t supportedVertexChannels;
        bool hasNativeQuads;
    };
    SavedCaps m_Caps;
    const GfxDeviceTextureHooks* m_Textures;
    const GfxDeviceAsyncUploadHooks* m_Uploads;
    const GfxDevicePluginHooks* m_Plugins;
    const GfxDeviceComputeHooks* m_Compute;
    const GfxDevicePlatformHooks* m_Platform;
    const GfxDeviceTextureTableHooks* m_TextureTable;
};
