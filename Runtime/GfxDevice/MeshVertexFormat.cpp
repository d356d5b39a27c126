#include "Runtime/GfxDevice/MeshVertexFormat.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

#include <cstring>

namespace
{
const uint32_t kTexCoordChannels = 0x78;
const int kChannels = 8;

MeshVertexFormatManager* g_Manager = nullptr;

bool IsPresent(const ChannelInfo& channel)
{
    return channel.dimension != 0;
}

bool IsNormalOrTangent(int channel)
{
    return channel == kShaderChannelNormal || channel == kShaderChannelTangent;
}

uint32_t SupportedChannels()
{
    return GetGraphicsCaps().supportedVertexChannels;
}

// The device that answers a format's declaration requests, or null when there is none.
GfxDevice* DeclarationDevice(bool realDevice)
{
    if (realDevice && IsRealGfxDevicePresent())
        return &GetRealGfxDevice();
    return IsGfxDevicePresent() ? &GetGfxDevice() : nullptr;
}
} // namespace

MeshVertexFormat::MeshVertexFormat(uint32_t id, const VertexChannelLayout& layout, bool realDevice)
    : m_ID(id), m_ChannelMask(GetChannelLayoutMask(layout)), m_Layout(layout), m_Declarations(kMemGeometry),
      m_RealDevice(realDevice)
{
}

int MeshVertexFormat::GetStreamCount() const
{
    int highest = 0;
    for (const ChannelInfo& channel : m_Layout.channels)
        if (IsPresent(channel) && channel.stream > highest)
            highest = channel.stream;
    return highest + 1;
}

VertexChannelLayout MeshVertexFormat::BuildDeclarationLayout(uint32_t needed, const MeshVertexFormat* extra,
                                                             bool floatDefaults) const
{
    VertexChannelLayout extraLayout;
    std::memset(&extraLayout, 0, sizeof(extraLayout));
    int streams = GetStreamCount();
    if (extra != nullptr)
    {
        extraLayout = extra->GetLayout();
        for (ChannelInfo& channel : extraLayout.channels)
            if (IsPresent(channel))
                channel.stream = static_cast<uint8_t>(channel.stream + streams);
        streams += extra->GetStreamCount();
    }

    VertexChannelLayout out;
    std::memset(&out, 0, sizeof(out));
    int defaultStreams[3] = {-1, -1, -1};
    const ChannelInfo* lastTexCoord = nullptr;
    const uint32_t supported = SupportedChannels();
    for (int c = 0; c < kChannels && (1u << c) <= needed; ++c)
    {
        const ChannelInfo& source =
            extra != nullptr && IsPresent(extraLayout.channels[c]) ? extraLayout.channels[c] : m_Layout.channels[c];
        const bool texCoord = ((1u << c) & kTexCoordChannels) != 0;
        if (texCoord && IsPresent(source))
            lastTexCoord = &source;
        if ((needed & (1u << c)) == 0)
            continue;
        if (IsPresent(source))
        {
            out.channels[c] = source;
        }
        else if (texCoord && lastTexCoord != nullptr)
        {
            out.channels[c] = *lastTexCoord;
        }
        else if ((supported & (1u << c)) != 0)
        {
            const int kind = IsNormalOrTangent(c) ? (floatDefaults ? 2 : 1) : 0;
            if (defaultStreams[kind] < 0)
                defaultStreams[kind] = streams++;
            ChannelInfo& entry = out.channels[c];
            entry.stream = static_cast<uint8_t>(defaultStreams[kind]);
            if (c == kShaderChannelNormal || c == kShaderChannelColor)
                entry.offset = 0;
            else if (c == kShaderChannelTangent)
                entry.offset = floatDefaults ? 12 : 4;
            else
                entry.offset = 4;
            entry.format = IsNormalOrTangent(c) && floatDefaults ? kChannelFormatFloat : kChannelFormatColor;
            entry.dimension = c == kShaderChannelNormal && floatDefaults ? 3 : 4;
        }
    }
    return out;
}

VertexDeclaration* MeshVertexFormat::GetDeclarationForChannels(uint32_t needed, const MeshVertexFormat* extra,
                                                               bool floatDefaults)
{
    needed &= m_ChannelMask | SupportedChannels() | kTexCoordChannels;
    const uint64_t key = static_cast<uint64_t>(needed) | static_cast<uint64_t>(floatDefaults ? 1 : 0) << 24 |
                         (extra != nullptr ? static_cast<uint64_t>(extra->GetID()) << 32 : 0);
    size_t low = 0;
    size_t high = m_Declarations.size();
    while (low < high)
    {
        const size_t middle = (low + high) / 2;
        if (m_Declarations[middle].key < key)
            low = middle + 1;
        else
            high = middle;
    }
    if (low < m_Declarations.size() && m_Declarations[low].key == key)
        return m_Declarations[low].declaration;

    GfxDevice* device = DeclarationDevice(m_RealDevice);
    if (device == nullptr)
        return nullptr;
    VertexDeclaration* declaration = device->GetVertexDeclaration(BuildDeclarationLayout(needed, extra, floatDefaults));
    if (declaration == nullptr)
        return nullptr;
    m_Declarations.insert(m_Declarations.begin() + low, CachedDeclaration{key, declaration});
    return declaration;
}

MeshVertexFormatManager::MeshVertexFormatManager() : m_Formats(kMemGeometry), m_Count(0) {}

MeshVertexFormatManager::~MeshVertexFormatManager()
{
    for (Entry& entry : m_Formats)
        VIREL_DELETE(entry.format, kMemGeometry);
}

MeshVertexFormat* MeshVertexFormatManager::FindOrCreateFormat(const VertexChannelLayout& layout)
{
    size_t low = 0;
    size_t high = m_Formats.size();
    while (low < high)
    {
        const size_t middle = (low + high) / 2;
        if (ChannelLayoutLess(m_Formats[middle].layout, layout))
            low = middle + 1;
        else
            high = middle;
    }
    if (low < m_Formats.size() && !ChannelLayoutLess(layout, m_Formats[low].layout))
        return m_Formats[low].format;
    MeshVertexFormat* format = VIREL_NEW(MeshVertexFormat, kMemGeometry)(++m_Count, layout, false);
    m_Formats.insert(m_Formats.begin() + low, Entry{layout, format});
    return format;
}

void MeshVertexFormatManager::ForgetDeclarations()
{
    for (Entry& entry : m_Formats)
        entry.format->ForgetDeclarations();
}

MeshVertexFormatManager& GetMeshVertexFormatManager()
{
    if (g_Manager == nullptr)
        g_Manager = VIREL_NEW(MeshVertexFormatManager, kMemGeometry)();
    return *g_Manager;
}

void CleanupMeshVertexFormats()
{
    if (g_Manager != nullptr)
        VIREL_DELETE(g_Manager, kMemGeometry);
    g_Manager = nullptr;
}

void ForgetMeshVertexFormatDeclarations()
{
    if (g_Manager != nullptr)
        g_Manager->ForgetDeclarations();
}
