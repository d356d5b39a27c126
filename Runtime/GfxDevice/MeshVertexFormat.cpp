/*
 * Works out which stream, offset and format each shader channel is read from, and remembers the
 * device's answer. A request enters at GetDeclarationForChannels and searches a sorted cache; on a
 * miss, BuildDeclarationLayout gets a source per channel from PlanDefaultVertexStreams and the
 * device makes the declaration. At draw time AddDefaultVertexStreams runs the same plan again to
 * append the matching buffers. The manager and the list of static formats are process-wide
 * globals; a cleanup has to clear the statics' pointers because the manager owns the formats they
 * point to.
 */
#include "Runtime/GfxDevice/MeshVertexFormat.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

#include <cstring>

namespace
{
MeshVertexFormatManager* g_Manager = nullptr;
// The static vertex formats constructed so far, newest first.
StaticVertexFormat* g_StaticFormats = nullptr;

// Dimension 0 marks a missing channel, which is why layouts are zeroed before they are filled in.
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
    // A real-device request falls back to the device from GetGfxDevice when no real one is
    // present.
    if (realDevice && IsRealGfxDevicePresent())
        return &GetRealGfxDevice();
    return IsGfxDevicePresent() ? &GetGfxDevice() : nullptr;
}

// Where a default-value channel sits in the stream of its kind.
ChannelInfo DefaultChannelEntry(int channel, int stream, bool floatDefaults)
{
    // In the colour stream the 4 white bytes come first and everything else reads the zeros at
    // offset 4. In the other two streams the tangent follows the normal, so it starts at 4 after a
    // byte normal and at 12 after three floats.
    ChannelInfo entry;
    entry.stream = static_cast<uint8_t>(stream);
    if (channel == kShaderChannelNormal || channel == kShaderChannelColor)
        entry.offset = 0;
    else if (channel == kShaderChannelTangent)
        entry.offset = floatDefaults ? 12 : 4;
    else
        entry.offset = 4;
    entry.format = IsNormalOrTangent(channel) && floatDefaults ? kChannelFormatFloat : kChannelFormatColor;
    entry.dimension = channel == kShaderChannelNormal && floatDefaults ? 3 : 4;
    return entry;
}

// The needed channels that are missing and supported but got no default stream.
uint32_t DroppedDefaults(const VertexChannelSources& plan, uint32_t needed, uint32_t present, uint32_t supported)
{
    uint32_t dropped = 0;
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        const uint32_t bit = 1u << c;
        if ((needed & ~present & supported & bit) != 0 && plan.source[c] == VertexChannelSources::kAbsent)
            dropped |= bit;
    }
    return dropped;
}
} // namespace

VertexChannelSources PlanDefaultVertexStreams(uint32_t needed, uint32_t present, uint32_t supported,
                                              int firstDefaultStream, bool floatDefaults)
{
    VertexChannelSources plan;
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        plan.source[c] = VertexChannelSources::kAbsent;
        plan.reusedChannel[c] = -1;
        plan.stream[c] = -1;
    }
    plan.defaultKinds[0] = plan.defaultKinds[1] = plan.defaultKinds[2] = -1;
    plan.defaultKindCount = 0;
    int kindStreams[kDefaultVertexBufferKindCount] = {-1, -1, -1};
    int nextStream = firstDefaultStream;
    int lastTexCoord = -1;
    // The second condition stops after the highest needed bit; with needed 0 the loop does not run
    // and every channel stays absent.
    for (int c = 0; c < kShaderChannelCount && (1u << c) <= needed; ++c)
    {
        const uint32_t bit = 1u << c;
        const bool texCoord = (bit & kTexCoordChannelMask) != 0;
        // Noted before the test for needed, so a set the shader skips can still be reused: with
        // only set 0 present and only set 1 needed, set 1 reads set 0. A missing set before the
        // first present one can only get a default stream.
        if (texCoord && (present & bit) != 0)
            lastTexCoord = c;
        if ((needed & bit) == 0)
            continue;
        if ((present & bit) != 0)
            plan.source[c] = VertexChannelSources::kGeometry;
        else if (texCoord && lastTexCoord >= 0)
        {
            // A reused set needs no default stream of its own.
            plan.source[c] = VertexChannelSources::kReused;
            plan.reusedChannel[c] = static_cast<int8_t>(lastTexCoord);
        }
        else if ((supported & bit) != 0)
        {
            int kind = kDefaultVertexBufferColorAndUV;
            if (IsNormalOrTangent(c))
                kind = floatDefaults ? kDefaultVertexBufferNormalTangent : kDefaultVertexBufferBlack;
            // Only the first channel of a kind claims a stream. Starting at stream 3, the first
            // kind takes it, a second kind finds none, and later channels of the first kind still
            // share stream 3.
            if (kindStreams[kind] < 0)
            {
                // A draw has four streams; a kind that finds none left stays out, and so do the
                // kinds after it.
                if (nextStream < 0 || nextStream >= kMaxVertexStreams)
                    continue;
                kindStreams[kind] = nextStream++;
                plan.defaultKinds[plan.defaultKindCount++] = static_cast<int8_t>(kind);
            }
            plan.source[c] = VertexChannelSources::kDefaultStream;
            plan.stream[c] = static_cast<int8_t>(kindStreams[kind]);
        }
    }
    return plan;
}

void AddDefaultVertexStreams(GfxDevice& device, GfxVertexStream streams[kMaxVertexStreams], int& streamCount,
                             uint32_t vertexCount, uint32_t needed, uint32_t present, bool floatDefaults)
{
    if (streamCount < 0 || streamCount >= kMaxVertexStreams)
        return;
    // streamCount must be the number of geometry streams the declaration was built with, because
    // the defaults are numbered from it.
    const VertexChannelSources plan =
        PlanDefaultVertexStreams(needed, present, SupportedChannels(), streamCount, floatDefaults);
    // GetDefaultVertexBuffer gets a signed count, so larger values are capped instead of turning
    // negative.
    const int count = vertexCount > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(vertexCount);
    for (int i = 0; i < plan.defaultKindCount && streamCount < kMaxVertexStreams; ++i)
    {
        const DefaultVertexBuffer defaults = device.GetDefaultVertexBuffer(plan.defaultKinds[i], count);
        streams[streamCount++] = GfxVertexStream{defaults.buffer, static_cast<uint32_t>(defaults.stride)};
    }
}

void AddDefaultVertexStreams(GfxDevice& device, GfxVertexStream streams[kMaxVertexStreams], int& streamCount,
                             const GfxDrawRange& range, uint32_t needed, uint32_t present, bool floatDefaults)
{
    // Summed in 64 bits because 32 would wrap: 0xFFFFFFF0 + 0x20 would come out as 0x10 and size
    // the buffer far too small.
    const uint64_t reached = uint64_t(range.baseVertex) + range.firstVertex + range.vertexCount;
    const uint32_t count = reached > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(reached);
    AddDefaultVertexStreams(device, streams, streamCount, count, needed, present, floatDefaults);
}

MeshVertexFormat::MeshVertexFormat(uint32_t id, const VertexChannelLayout& layout, bool realDevice)
    : m_ID(id), m_ChannelMask(GetChannelLayoutMask(layout)), m_Layout(layout), m_Declarations(kMemGeometry),
      m_RealDevice(realDevice)
{
}

// A gap counts too: channels on streams 0 and 2 give 3, so streams appended later do not land on
// one in use.
int MeshVertexFormat::GetStreamCount() const
{
    int highest = 0;
    for (const ChannelInfo& channel : m_Layout.channels)
        if (IsPresent(channel) && channel.stream > highest)
            highest = channel.stream;
    return highest + 1;
}

namespace
{
struct DeclarationInputs
{
    VertexChannelLayout extraLayout; // the extra format's layout on the streams after ours
    uint32_t present;
    int streams;
};
} // namespace

VertexChannelLayout MeshVertexFormat::BuildDeclarationLayout(uint32_t needed, const MeshVertexFormat* extra,
                                                             bool floatDefaults) const
{
    DeclarationInputs inputs;
    std::memset(&inputs.extraLayout, 0, sizeof(inputs.extraLayout));
    inputs.streams = GetStreamCount();
    inputs.present = m_ChannelMask;
    if (extra != nullptr)
    {
        // Works on a copy, so the extra format's own layout keeps its numbering. If ours has 2
        // streams, the extra's stream 0 becomes 2, and with one extra stream the defaults start at
        // 3.
        inputs.extraLayout = extra->GetLayout();
        for (ChannelInfo& channel : inputs.extraLayout.channels)
            if (IsPresent(channel))
                channel.stream = static_cast<uint8_t>(channel.stream + inputs.streams);
        inputs.streams += extra->GetStreamCount();
        inputs.present |= extra->GetChannelMask();
    }
    // The extra stream's channel wins over the format's own.
    auto sourceOf = [&](int c) -> const ChannelInfo&
    { return IsPresent(inputs.extraLayout.channels[c]) ? inputs.extraLayout.channels[c] : m_Layout.channels[c]; };

    const VertexChannelSources plan =
        PlanDefaultVertexStreams(needed, inputs.present, SupportedChannels(), inputs.streams, floatDefaults);
    VertexChannelLayout out;
    std::memset(&out, 0, sizeof(out));
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        switch (plan.source[c])
        {
        case VertexChannelSources::kGeometry:
            out.channels[c] = sourceOf(c);
            break;
        case VertexChannelSources::kReused:
            out.channels[c] = sourceOf(plan.reusedChannel[c]);
            break;
        case VertexChannelSources::kDefaultStream:
            out.channels[c] = DefaultChannelEntry(c, plan.stream[c], floatDefaults);
            break;
        case VertexChannelSources::kAbsent:
            break;
        }
    }
    // Logged while building a layout, so a request answered from the cache does not warn again.
    const uint32_t dropped = DroppedDefaults(plan, needed, inputs.present, SupportedChannels());
    if (dropped != 0)
        WarningStringMsg("Vertex channels 0x%x read no default values: the draw already uses all %d vertex streams.",
                         dropped, kMaxVertexStreams);
    return out;
}

VertexDeclaration* MeshVertexFormat::GetDeclarationForChannels(uint32_t needed, const MeshVertexFormat* extra,
                                                               bool floatDefaults)
{
    // Texture coordinates are never dropped here: a missing set may reuse an earlier one.
    needed &= m_ChannelMask | SupportedChannels() | kTexCoordChannelMask;
    // Bits 0 to 23 hold the channels, bit 24 the float defaults and bits 32 up the extra format's
    // id, so channel bits must stay below 24. Channels 0x9 with float defaults and extra format 2
    // give 0x0000000201000009.
    const uint64_t key = static_cast<uint64_t>(needed) | static_cast<uint64_t>(floatDefaults ? 1 : 0) << 24 |
                         (extra != nullptr ? static_cast<uint64_t>(extra->GetID()) << 32 : 0);
    // Finds the first key not below the wanted one; on a miss that is also where the new entry
    // belongs.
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
    // A failed request is not cached, so the next one asks the device again.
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
    // Counting up before use starts ids at 1, so an id of 0 in a declaration key can stand for no
    // extra format.
    MeshVertexFormat* format = VIREL_NEW(MeshVertexFormat, kMemGeometry)(++m_Count, layout, false);
    // Inserting moves entries but not the formats, which are allocated separately, so format
    // pointers stay valid.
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
        g_Manager = VIREL_NEW(MeshVertexFormatManager, kMemDefault)();
    return *g_Manager;
}

void CleanupMeshVertexFormats()
{
    // The statics' formats go with the manager; they resolve again on their next use.
    for (StaticVertexFormat* format = g_StaticFormats; format != nullptr; format = format->m_Next)
        format->m_Format = nullptr;
    if (g_Manager != nullptr)
        VIREL_DELETE(g_Manager, kMemDefault);
    g_Manager = nullptr;
}

void ForgetMeshVertexFormatDeclarations()
{
    // Tests the pointer rather than calling GetMeshVertexFormatManager, which would create a
    // manager just to empty it.
    if (g_Manager != nullptr)
        g_Manager->ForgetDeclarations();
}

StaticVertexFormat::StaticVertexFormat(uint32_t channelMask)
    : m_ChannelMask(channelMask), m_Format(nullptr), m_Next(g_StaticFormats)
{
    // Links into the list without allocating. g_StaticFormats is null before constructors of
    // globals run, so such formats may be built in whatever order.
    g_StaticFormats = this;
}

StaticVertexFormat::~StaticVertexFormat()
{
    // Walking the links rather than the nodes lets the head be removed like the others. m_Format
    // is not deleted, since the manager owns it.
    for (StaticVertexFormat** link = &g_StaticFormats; *link != nullptr; link = &(*link)->m_Next)
    {
        if (*link == this)
        {
            *link = m_Next;
            break;
        }
    }
}

void StaticVertexFormat::Resolve()
{
    VertexChannelLayout layout;
    std::memset(&layout, 0, sizeof(layout));
    BuildChannelLayoutFromMask(m_ChannelMask, kDefaultChannelFormats, layout.channels);
    m_Format = GetMeshVertexFormatManager().FindOrCreateFormat(layout);
}

MeshVertexFormat* StaticVertexFormat::GetVertexFormat()
{
    if (m_Format == nullptr)
        Resolve();
    return m_Format;
}

void InitializeStaticVertexFormats()
{
    // Resolving one twice is harmless: the manager finds the same layout and returns the same
    // format.
    for (StaticVertexFormat* format = g_StaticFormats; format != nullptr; format = format->m_Next)
        format->Resolve();
}
