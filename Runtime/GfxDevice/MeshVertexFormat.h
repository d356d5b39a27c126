#pragma once
// MeshVertexFormat: one distinct channel layout that geometry is drawn with. It turns a request
// to draw its vertices with a shader that reads a set of channels into a device vertex
// declaration: channels the vertices carry come from the layout, channels of an optional extra
// stream format follow the layout's streams, a missing texture-coordinate set reuses an earlier
// one, and other missing channels the device supports read constant defaults from the device's
// default vertex buffers, on streams numbered after the geometry's own.
// Declarations are cached per format and request.
//
// MeshVertexFormatManager maps layouts to formats, one format per exact 32-byte layout, numbered
// from 1. The process-wide manager lives from its first use until CleanupMeshVertexFormats (the
// graphics library's cleanup record); formats are never removed before that, so the pointers it
// hands out stay valid. A device that goes away makes the cached declarations stale:
// ForgetMeshVertexFormatDeclarations drops them.
//
// Threads: no locks; formats are made and declarations asked for on the thread that prepares
// drawing. Declarations come from the real device for a format made with the real-device flag
// (the immediate-mode format), else from the main-thread device; with no such device there is
// no declaration (null).

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/GfxDevice/ChannelLayout.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstdint>

class GfxDevice;

class MeshVertexFormat
{
public:
    MeshVertexFormat(uint32_t id, const VertexChannelLayout& layout, bool realDevice);

    uint32_t GetID() const { return m_ID; }
    uint32_t GetChannelMask() const { return m_ChannelMask; }
    const VertexChannelLayout& GetLayout() const { return m_Layout; }
    // 1 + the highest stream a present channel uses; 1 for an empty layout.
    int GetStreamCount() const;

    // The declaration for a shader that reads the needed channels, with the extra format's
    // channels on streams after this one's (or no extra), the defaults of normals and tangents
    // as floats (floatDefaults) or as bytes.
    VertexDeclaration* GetDeclarationForChannels(uint32_t needed, const MeshVertexFormat* extra, bool floatDefaults);
    void ForgetDeclarations() { m_Declarations.clear(); }
    size_t GetCachedDeclarationCount() const { return m_Declarations.size(); }

    // The layout a declaration request builds (needed already restricted), without asking a
    // device for it.
    VertexChannelLayout BuildDeclarationLayout(uint32_t needed, const MeshVertexFormat* extra,
                                               bool floatDefaults) const;

private:
    struct CachedDeclaration
    {
        uint64_t key;
        VertexDeclaration* declaration;
    };

    uint32_t m_ID;
    uint32_t m_ChannelMask;
    VertexChannelLayout m_Layout;
    dynamic_array<CachedDeclaration> m_Declarations;
    bool m_RealDevice;
};

class MeshVertexFormatManager
{
public:
    MeshVertexFormatManager();
    ~MeshVertexFormatManager();
    MeshVertexFormatManager(const MeshVertexFormatManager&) = delete;
    MeshVertexFormatManager& operator=(const MeshVertexFormatManager&) = delete;

    // The format of exactly that layout, made when new.
    MeshVertexFormat* FindOrCreateFormat(const VertexChannelLayout& layout);
    uint32_t GetFormatCount() const { return m_Count; }
    void ForgetDeclarations();

private:
    struct Entry
    {
        VertexChannelLayout layout;
        MeshVertexFormat* format;
    };
    // Ordered by the layouts' bytes.
    dynamic_array<Entry> m_Formats;
    uint32_t m_Count;
};

MeshVertexFormatManager& GetMeshVertexFormatManager();
void CleanupMeshVertexFormats();
void ForgetMeshVertexFormatDeclarations();
