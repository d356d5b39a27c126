#pragma once
// MeshVertexFormat: one distinct channel layout that geometry is drawn with. It turns a request
// to draw its vertices with a shader that reads a set of channels into a device vertex
// declaration: channels the vertices carry come from the layout, channels of an optional extra
// stream format follow the layout's streams, a missing texture-coordinate set reuses an earlier
// one, and other missing channels the device supports read constant defaults from the device's
// default vertex buffers, on streams numbered after the geometry's own. Declarations are cached
// per format and request (needed channels, float defaults, extra format).
//
// Default streams: kind 0 (white, then zeros) serves the colour and every other channel; kind 1
// (a byte normal (0, 0, 1) and tangent (1, 0, 0, 0)) or, with float defaults, kind 2 (float
// normal (0, 0, -1) and tangent (1, 0, 0, -1)) serves normals and tangents. Each kind takes one
// stream, in the order its first channel comes. PlanDefaultVertexStreams decides this once for
// both the declaration and AddDefaultVertexStreams, which appends the streams at draw time, so
// the two always agree; a kind that would need a fifth stream is left out and its channels stay
// absent.
//
// MeshVertexFormatManager maps layouts to formats, one format per exact 32-byte layout, numbered
// from 1. The process-wide manager lives from its first use until CleanupMeshVertexFormats (the
// graphics library's cleanup record); formats are never removed before that, so the pointers it
// hands out stay valid. A device that goes away makes the cached declarations stale:
// ForgetMeshVertexFormatDeclarations drops them.
//
// StaticVertexFormat: a module's format for a channel mask in one stream with the default
// formats, resolved by InitializeStaticVertexFormats once the graphics engine starts (or at its
// first use before that) and again after a cleanup.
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

// Where each needed channel of a draw reads from.
struct VertexChannelSources
{
    enum Source : int8_t
    {
        kAbsent = 0,
        kGeometry,      // the channel the vertices (or the extra stream) carry
        kReused,        // an earlier texture-coordinate set: reusedChannel
        kDefaultStream, // a default-value stream: stream
    };
    Source source[kShaderChannelCount];
    int8_t reusedChannel[kShaderChannelCount];
    int8_t stream[kShaderChannelCount];
    // The default-value kinds in stream order, from the first default stream on.
    int8_t defaultKinds[3];
    int defaultKindCount;
};

// The sources of the needed channels for geometry carrying the present channels on
// firstDefaultStream streams, with the device supporting the supported channels.
VertexChannelSources PlanDefaultVertexStreams(uint32_t needed, uint32_t present, uint32_t supported,
                                              int firstDefaultStream, bool floatDefaults);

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

// Appends to the draw's streams (streamCount of at most kMaxVertexStreams, updated) the device's
// default-value streams for the needed channels the geometry's present channels lack, sized for
// vertexCount vertices, exactly as the format's declaration for the same channels numbers them.
void AddDefaultVertexStreams(GfxDevice& device, GfxVertexStream streams[kMaxVertexStreams], int& streamCount,
                             uint32_t vertexCount, uint32_t needed, uint32_t present, bool floatDefaults = false);
// The same, sized for the vertices a draw range reaches (base vertex + first vertex + count).
void AddDefaultVertexStreams(GfxDevice& device, GfxVertexStream streams[kMaxVertexStreams], int& streamCount,
                             const GfxDrawRange& range, uint32_t needed, uint32_t present, bool floatDefaults = false);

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
    // Ordered by ChannelLayoutLess.
    dynamic_array<Entry> m_Formats;
    uint32_t m_Count;
};

MeshVertexFormatManager& GetMeshVertexFormatManager();
void CleanupMeshVertexFormats();
void ForgetMeshVertexFormatDeclarations();

class StaticVertexFormat
{
public:
    explicit StaticVertexFormat(uint32_t channelMask);
    ~StaticVertexFormat();
    StaticVertexFormat(const StaticVertexFormat&) = delete;
    StaticVertexFormat& operator=(const StaticVertexFormat&) = delete;

    uint32_t GetChannelMask() const { return m_ChannelMask; }
    // The format; resolved here when InitializeStaticVertexFormats has not run yet.
    MeshVertexFormat* GetVertexFormat();
    bool IsResolved() const { return m_Format != nullptr; }

private:
    friend void InitializeStaticVertexFormats();
    friend void CleanupMeshVertexFormats();
    void Resolve();

    uint32_t m_ChannelMask;
    MeshVertexFormat* m_Format;
    StaticVertexFormat* m_Next;
};

// Resolves every static vertex format constructed so far.
void InitializeStaticVertexFormats();
