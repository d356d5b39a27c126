// The vertex fill of a canvas's batches (CanvasVertexFill.h).
#include "Runtime/UI/CanvasVertexFill.h"

#include "Runtime/Core/Jobs/JobRanges.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/GfxDevice/ChannelLayout.h"
#include "Runtime/GfxDevice/MeshVertexFormat.h"
#include "Runtime/Meshes/SharedMeshContents.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace UI
{
bool g_CanvasFillConvertsEveryVertex = false;

CanvasVertexRecords* CreateVertexRecords(uint32_t count)
{
    void* memory = VIREL_MALLOC(kVertexRecordsLabel, sizeof(CanvasVertexRecords) + sizeof(CanvasVertexRecord) * count);
    CanvasVertexRecords* records = new (memory) CanvasVertexRecords();
    records->references.store(1, std::memory_order_relaxed);
    records->count = count;
    return records;
}

CanvasVertexRecords* RetainVertexRecords(CanvasVertexRecords* records)
{
    if (records != nullptr)
        records->references.fetch_add(1, std::memory_order_relaxed);
    return records;
}

void ReleaseVertexRecords(CanvasVertexRecords* records)
{
    if (records == nullptr || records->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    const CanvasVertexRecord* record = records->Get();
    for (uint32_t n = 0; n < records->count; ++n)
        if (record[n].valid != 0)
            record[n].mesh->Release();
    records->~CanvasVertexRecords();
    VIREL_FREE(kVertexRecordsLabel, records);
}

namespace
{
// count floats of a float channel (the rest from fallback) or the fallback when it is absent.
void ReadFloats(const uint8_t* channel, const ChannelInfo& info, int count, const float* fallback, float* out)
{
    if (channel == nullptr || info.format != kChannelFormatFloat)
    {
        std::memcpy(out, fallback, sizeof(float) * size_t(count));
        return;
    }
    const int have = std::min<int>(info.dimension, count);
    std::memcpy(out, channel, sizeof(float) * size_t(have));
    for (int c = have; c < count; ++c)
        out[c] = fallback[c];
}

uint8_t ToColorByte(float value)
{
    // Written so that it compiles without branches; a NaN becomes 0.
    float clamped = value > 0.0f ? value : 0.0f;
    clamped = clamped < 1.0f ? clamped : 1.0f;
    return uint8_t(clamped * 255.0f + 0.5f);
}

constexpr float kByteToUnit = 1.0f / 255.0f;

// The mesh colour as bytes: colour bytes as they are, floats converted, else opaque white.
void ReadColorBytes(const uint8_t* channel, const ChannelInfo& info, uint8_t out[4])
{
    out[0] = out[1] = out[2] = out[3] = 255;
    if (channel == nullptr)
        return;
    if (info.format == kChannelFormatColor && info.dimension >= 4)
        std::memcpy(out, channel, 4);
    else if (info.format == kChannelFormatFloat)
    {
        float c[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        std::memcpy(c, channel, sizeof(float) * size_t(std::min<int>(info.dimension, 4)));
        for (int i = 0; i < 4; ++i)
            out[i] = ToColorByte(c[i]);
    }
}

struct ChannelCursor
{
    const uint8_t* pointer = nullptr;
    uint32_t stride = 0;
    ChannelInfo info = {};

    void Open(const VertexData& vertices, int channel, uint32_t firstVertex)
    {
        pointer = vertices.GetChannelPointer(channel, firstVertex, stride);
        info = vertices.GetChannel(channel);
    }
    const uint8_t* At(uint32_t vertex) const
    {
        return pointer != nullptr ? pointer + size_t(stride) * vertex : nullptr;
    }
};

const float kNoPosition[3] = {0.0f, 0.0f, 0.0f};
const float kNoNormal[3] = {0.0f, 0.0f, -1.0f};
const float kNoTangent[4] = {1.0f, 0.0f, 0.0f, -1.0f};
const float kNoUV[2] = {0.0f, 0.0f};
const uint8_t kWhite[4] = {255, 255, 255, 255};

// A vertex channel read in place: a stride of 0 repeats one value (a default for a channel the
// mesh lacks).
struct ChannelSource
{
    const uint8_t* data = nullptr;
    uint32_t stride = 0;

    const uint8_t* At(uint32_t vertex) const { return data + size_t(stride) * vertex; }
};

// A float channel of at least the dimension, or its default when absent; false for any other
// layout, which the general path converts.
bool OpenFloats(const VertexData& vertices, int channel, uint32_t firstVertex, int dimension, const float* fallback,
                ChannelSource& out)
{
    uint32_t stride = 0;
    const uint8_t* data = vertices.GetChannelPointer(channel, firstVertex, stride);
    if (data == nullptr)
    {
        out = ChannelSource{reinterpret_cast<const uint8_t*>(fallback), 0};
        return true;
    }
    const ChannelInfo& info = vertices.GetChannel(channel);
    out = ChannelSource{data, stride};
    return info.format == kChannelFormatFloat && info.dimension >= dimension;
}

bool OpenColors(const VertexData& vertices, uint32_t firstVertex, ChannelSource& out)
{
    uint32_t stride = 0;
    const uint8_t* data = vertices.GetChannelPointer(kShaderChannelColor, firstVertex, stride);
    if (data == nullptr)
    {
        out = ChannelSource{kWhite, 0};
        return true;
    }
    const ChannelInfo& info = vertices.GetChannel(kShaderChannelColor);
    out = ChannelSource{data, stride};
    return info.format == kChannelFormatColor && info.dimension >= 4;
}

// The sRGB curve of each colour byte.
const float* GetLinearByteTable()
{
    struct Table
    {
        float values[256];
        Table()
        {
            for (int i = 0; i < 256; ++i)
                values[i] = GammaToLinearSpace(float(i) / 255.0f);
        }
    };
    static const Table table;
    return table.values;
}

struct FillLayout
{
    uint32_t mask;
    uint32_t stride;
    uint8_t offsets[kShaderChannelCount];
    bool linear;
};

// One vertex of any mesh layout: each channel converted as it comes.
void WriteVertexConverting(const FillLayout& layout, const CanvasVertexRecord& record, const ColorRGBA& tint,
                           const VertexData& source, uint32_t v, uint8_t* out)
{
    const uint32_t mask = layout.mask;
    const Matrix4x4f& m = record.matrix;
    ChannelCursor cursors[kShaderChannelCount];
    for (int channel = 0; channel < kShaderChannelCount; ++channel)
        if ((mask & (1u << channel)) != 0)
            cursors[channel].Open(source, channel, record.firstVertex + v);
    float p[3];
    ReadFloats(cursors[kShaderChannelVertex].At(0), cursors[kShaderChannelVertex].info, 3, kNoPosition, p);
    const Vector3f position = m.MultiplyPoint3(Vector3f(p[0], p[1], p[2]));
    std::memcpy(out + layout.offsets[kShaderChannelVertex], &position.x, 12);
    if ((mask & (1u << kShaderChannelNormal)) != 0)
    {
        float normal[3];
        ReadFloats(cursors[kShaderChannelNormal].At(0), cursors[kShaderChannelNormal].info, 3, kNoNormal, normal);
        const Vector3f turned = m.MultiplyVector3(Vector3f(normal[0], normal[1], normal[2]));
        std::memcpy(out + layout.offsets[kShaderChannelNormal], &turned.x, 12);
    }
    uint8_t bytes[4];
    ReadColorBytes(cursors[kShaderChannelColor].At(0), cursors[kShaderChannelColor].info, bytes);
    const float rgba[4] = {(layout.linear ? GetLinearByteTable()[bytes[0]] : float(bytes[0]) * kByteToUnit) * tint.r,
                           (layout.linear ? GetLinearByteTable()[bytes[1]] : float(bytes[1]) * kByteToUnit) * tint.g,
                           (layout.linear ? GetLinearByteTable()[bytes[2]] : float(bytes[2]) * kByteToUnit) * tint.b,
                           float(bytes[3]) * kByteToUnit * tint.a};
    uint8_t* color = out + layout.offsets[kShaderChannelColor];
    for (int c = 0; c < 4; ++c)
        color[c] = ToColorByte(rgba[c]);
    for (int channel = kShaderChannelTexCoord0; channel <= kShaderChannelTexCoord3; ++channel)
    {
        if ((mask & (1u << channel)) == 0)
            continue;
        float uv[2];
        ReadFloats(cursors[channel].At(0), cursors[channel].info, 2, kNoUV, uv);
        std::memcpy(out + layout.offsets[channel], uv, 8);
    }
    if ((mask & (1u << kShaderChannelTangent)) != 0)
    {
        float t[4];
        ReadFloats(cursors[kShaderChannelTangent].At(0), cursors[kShaderChannelTangent].info, 4, kNoTangent, t);
        const Vector3f turned = m.MultiplyVector3(Vector3f(t[0], t[1], t[2]));
        const float tangent[4] = {turned.x, turned.y, turned.z, t[3]};
        std::memcpy(out + layout.offsets[kShaderChannelTangent], tangent, 16);
    }
}

// Position, colour and the first texture coordinates: the channels of a canvas without extra ones.
constexpr uint32_t kPlainCanvasChannels =
    (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0);
constexpr uint32_t kPlainCanvasStride = 24;

// A mesh colour (4 bytes) times the tint, as packed bytes; curve: the sRGB curve of the bytes in
// linear colour space, else null.
uint32_t TintColorBytes(uint32_t word, const float* curve, const float* tint)
{
    uint8_t in[4];
    std::memcpy(in, &word, 4);
    uint8_t c[4];
    if (curve != nullptr)
    {
        for (int i = 0; i < 3; ++i)
            c[i] = ToColorByte(curve[in[i]] * tint[i]);
    }
    else
    {
        for (int i = 0; i < 3; ++i)
            c[i] = ToColorByte(float(in[i]) * kByteToUnit * tint[i]);
    }
    c[3] = ToColorByte(float(in[3]) * kByteToUnit * tint[3]);
    uint32_t out;
    std::memcpy(&out, c, 4);
    return out;
}

// The tinted bytes of the last mesh colour, kept from vertex to vertex and from record to
// record: neighbouring vertices, and mostly neighbouring elements, share their colours.
struct TintCache
{
    const float* curve = nullptr;
    bool known = false;
    float tint[4] = {};
    uint32_t lastIn = 0;
    uint32_t lastOut = 0;

    void Use(const ColorRGBA& color)
    {
        if (known && color.r == tint[0] && color.g == tint[1] && color.b == tint[2] && color.a == tint[3])
            return;
        known = true;
        tint[0] = color.r;
        tint[1] = color.g;
        tint[2] = color.b;
        tint[3] = color.a;
        lastIn = 0xFFFFFFFFu;
        lastOut = TintColorBytes(lastIn, curve, tint);
    }
};

// The vertices of a canvas without extra channels from float positions and texture coordinates
// and colour bytes. Each value goes straight from its register to the buffer: a vertex put
// together in a local and copied as a whole would be read back before its parts were written
// through.
void WritePlainVertices(const Matrix4x4f& matrix, ChannelSource position, ChannelSource color, ChannelSource uv,
                        uint32_t count, TintCache& tints, uint8_t* out)
{
    // Locals, so that the writes through the byte pointer cannot make the compiler read them
    // again for every vertex.
    const Matrix4x4f m = matrix;
    const float* curve = tints.curve;
    const float tint[4] = {tints.tint[0], tints.tint[1], tints.tint[2], tints.tint[3]};
    uint32_t lastIn = tints.lastIn;
    uint32_t lastOut = tints.lastOut;
    for (uint32_t v = 0; v < count; ++v, out += kPlainCanvasStride)
    {
        float p[3];
        std::memcpy(p, position.At(v), 12);
        const Vector3f moved = m.MultiplyPoint3(Vector3f(p[0], p[1], p[2]));
        std::memcpy(out, &moved.x, 4);
        std::memcpy(out + 4, &moved.y, 4);
        std::memcpy(out + 8, &moved.z, 4);
        uint32_t word;
        std::memcpy(&word, color.At(v), 4);
        if (word != lastIn)
        {
            lastIn = word;
            lastOut = TintColorBytes(word, curve, tint);
        }
        std::memcpy(out + 12, &lastOut, 4);
        uint64_t coordinates;
        std::memcpy(&coordinates, uv.At(v), 8);
        std::memcpy(out + 16, &coordinates, 8);
    }
    tints.lastIn = lastIn;
    tints.lastOut = lastOut;
}

// The vertices of a record whose channels are floats (colour bytes) or absent, read in place:
// what UI meshes always are. Any other layout goes through WriteVertexConverting.
bool WriteVerticesInPlace(const FillLayout& layout, const CanvasVertexRecord& record, TintCache& tints,
                          const VertexData& source, uint8_t* out)
{
    const uint32_t mask = layout.mask;
    const uint32_t first = record.firstVertex;
    ChannelSource position, normal, color, tangent;
    ChannelSource uv[4];
    bool inPlace = OpenFloats(source, kShaderChannelVertex, first, 3, kNoPosition, position);
    inPlace &= OpenColors(source, first, color);
    if ((mask & (1u << kShaderChannelNormal)) != 0)
        inPlace &= OpenFloats(source, kShaderChannelNormal, first, 3, kNoNormal, normal);
    if ((mask & (1u << kShaderChannelTangent)) != 0)
        inPlace &= OpenFloats(source, kShaderChannelTangent, first, 4, kNoTangent, tangent);
    for (int set = 0; set < 4; ++set)
        if ((mask & (1u << (kShaderChannelTexCoord0 + set))) != 0)
            inPlace &= OpenFloats(source, kShaderChannelTexCoord0 + set, first, 2, kNoUV, uv[set]);
    if (!inPlace)
        return false;

    // Locals, so that the writes through the byte pointer cannot make the compiler read them
    // again for every vertex.
    const Matrix4x4f m = record.matrix;
    const float* curve = tints.curve;
    const float tint[4] = {tints.tint[0], tints.tint[1], tints.tint[2], tints.tint[3]};
    const uint32_t stride = layout.stride;
    const uint32_t positionAt = layout.offsets[kShaderChannelVertex];
    const uint32_t colorAt = layout.offsets[kShaderChannelColor];
    const uint32_t normalAt = layout.offsets[kShaderChannelNormal];
    const uint32_t tangentAt = layout.offsets[kShaderChannelTangent];
    const bool hasNormal = (mask & (1u << kShaderChannelNormal)) != 0;
    const bool hasTangent = (mask & (1u << kShaderChannelTangent)) != 0;
    int uvSets = 0;
    uint32_t uvAt[4];
    ChannelSource uvFrom[4];
    for (int set = 0; set < 4; ++set)
        if ((mask & (1u << (kShaderChannelTexCoord0 + set))) != 0)
        {
            uvAt[uvSets] = layout.offsets[kShaderChannelTexCoord0 + set];
            uvFrom[uvSets++] = uv[set];
        }
    // In locals, so that they stay in registers.
    uint32_t lastIn = tints.lastIn;
    uint32_t lastOut = tints.lastOut;
    auto TintedColorAt = [&](uint32_t v)
    {
        uint32_t word;
        std::memcpy(&word, color.At(v), 4);
        if (word != lastIn)
        {
            lastIn = word;
            lastOut = TintColorBytes(word, curve, tint);
        }
        return lastOut;
    };
    if (mask == kPlainCanvasChannels && uvSets == 1 && stride == kPlainCanvasStride && positionAt == 0 &&
        colorAt == 12 && uvAt[0] == 16)
    {
        WritePlainVertices(m, position, color, uvFrom[0], record.vertexCount, tints, out);
        return true;
    }
    for (uint32_t v = 0; v < record.vertexCount; ++v, out += stride)
    {
        float p[3];
        std::memcpy(p, position.At(v), 12);
        const Vector3f moved = m.MultiplyPoint3(Vector3f(p[0], p[1], p[2]));
        std::memcpy(out + positionAt, &moved.x, 12);
        if (hasNormal)
        {
            float n[3];
            std::memcpy(n, normal.At(v), 12);
            const Vector3f turned = m.MultiplyVector3(Vector3f(n[0], n[1], n[2]));
            std::memcpy(out + normalAt, &turned.x, 12);
        }
        const uint32_t tinted = TintedColorAt(v);
        std::memcpy(out + colorAt, &tinted, 4);
        for (int set = 0; set < uvSets; ++set)
            std::memcpy(out + uvAt[set], uvFrom[set].At(v), 8);
        if (hasTangent)
        {
            float t[4];
            std::memcpy(t, tangent.At(v), 16);
            const Vector3f turned = m.MultiplyVector3(Vector3f(t[0], t[1], t[2]));
            const float turnedTangent[4] = {turned.x, turned.y, turned.z, t[3]};
            std::memcpy(out + tangentAt, turnedTangent, 16);
        }
    }
    tints.lastIn = lastIn;
    tints.lastOut = lastOut;
    return true;
}

// Every element's mesh is an allocation of its own, seldom still in the cache after the
// collect and the sort: the fill asks for the meshes of the records a few places ahead (their
// headers first, then the start of their vertices and indices) so that it rarely waits on them.
constexpr uint32_t kPrefetchHeaderAhead = 8;
constexpr uint32_t kPrefetchDataAhead = 4;
constexpr size_t kPrefetchDataBytes = 256;

void PrefetchRecordSources(const CanvasVertexRecord* records, uint32_t n, uint32_t end)
{
    if (n + kPrefetchHeaderAhead < end)
    {
        const CanvasVertexRecord& ahead = records[n + kPrefetchHeaderAhead];
        if (ahead.valid != 0 && ahead.plain == 0)
        {
            // The vertex data's head spans up to three lines; the index array's head follows it.
            const uint8_t* head = reinterpret_cast<const uint8_t*>(&ahead.mesh->vertexData);
            const uint8_t* end = reinterpret_cast<const uint8_t*>(&ahead.mesh->indexBuffer + 1);
            for (; head < end; head += 64)
                __builtin_prefetch(head);
            __builtin_prefetch(end - 1);
        }
    }
    if (n + kPrefetchDataAhead < end)
    {
        const CanvasVertexRecord& ahead = records[n + kPrefetchDataAhead];
        if (ahead.valid != 0 && ahead.plain != 0)
        {
            __builtin_prefetch(ahead.positions);
            __builtin_prefetch(ahead.positions + 64);
            __builtin_prefetch(ahead.colors);
            __builtin_prefetch(ahead.uvs);
            __builtin_prefetch(ahead.indices);
        }
        else if (ahead.valid != 0)
        {
            const VertexData& vertices = ahead.mesh->vertexData;
            const uint8_t* data = vertices.GetDataPtr();
            const size_t bytes = std::min(vertices.GetDataSize(), kPrefetchDataBytes);
            for (size_t at = 0; at < bytes; at += 64)
                __builtin_prefetch(data + at);
            __builtin_prefetch(ahead.mesh->GetIndices() + ahead.firstIndexByte / 2);
        }
    }
}

// A canvas of many records fills them in ranges on several workers: the fill mostly waits on
// the meshes' memory, and those waits overlap. The ranges are cut by their share of the work,
// its vertices plus a share for each record, since a few large meshes (text) may hold most of
// the vertices of a canvas of many small ones (images); less work fills in one go.
constexpr uint64_t kFillWorkPerRecord = 16;
constexpr uint64_t kMinFillWorkPerJob = 32768;

struct FillRanges
{
    const FillJobData* fill;
    FillLayout layout;
    uint8_t* vertexOut;
    uint16_t* indexOut;
    JobRange ranges[kMaxJobRanges];
};

// The indices of a record, moved to where its vertices went.
void WriteRecordIndices(const CanvasVertexRecord& record, const uint16_t* __restrict meshIndices,
                        uint16_t* __restrict out)
{
    const uint32_t count = record.indexCount;
    const int32_t shift = record.indexShift;
    for (uint32_t k = 0; k < count; ++k)
        out[k] = uint16_t(int32_t(meshIndices[k]) + shift);
}

// Writes the records of one range where the build placed them.
void FillCanvasRecordRange(void* userData, uint32_t rangeIndex)
{
    const FillRanges& fills = *static_cast<const FillRanges*>(userData);
    const FillJobData& fill = *fills.fill;
    const CanvasVertexRecord* records = fill.records->Get();
    const FillLayout& layout = fills.layout;
    const uint32_t begin = uint32_t(fills.ranges[rangeIndex].start);
    const uint32_t end = begin + uint32_t(fills.ranges[rangeIndex].count);
    TintCache tints;
    tints.curve = layout.linear ? GetLinearByteTable() : nullptr;
    const bool plainLayout =
        layout.mask == kPlainCanvasChannels && layout.stride == kPlainCanvasStride && !g_CanvasFillConvertsEveryVertex;
    for (uint32_t n = begin; n < end; ++n)
    {
        PrefetchRecordSources(records, n, end);
        const CanvasVertexRecord& record = records[n];
        if (record.valid == 0)
            continue;
        uint8_t* out = fills.vertexOut + size_t(record.outVertex) * layout.stride;
        tints.Use(fill.colors[n]);
        if (record.plain != 0 && plainLayout)
        {
            WritePlainVertices(record.matrix, ChannelSource{record.positions, record.positionStride},
                               ChannelSource{record.colors, record.colorStride},
                               ChannelSource{record.uvs, record.uvStride}, record.vertexCount, tints, out);
            WriteRecordIndices(record, record.indices, fills.indexOut + record.outIndex);
            continue;
        }
        const SharedMeshContents& mesh = *record.mesh;
        const bool inPlace =
            !g_CanvasFillConvertsEveryVertex && WriteVerticesInPlace(layout, record, tints, mesh.vertexData, out);
        if (!inPlace)
            for (uint32_t v = 0; v < record.vertexCount; ++v)
                WriteVertexConverting(layout, record, fill.colors[n], mesh.vertexData, v,
                                      out + size_t(v) * layout.stride);
        // The element's ranges lie within the mesh (the collect checked them).
        WriteRecordIndices(record, mesh.GetIndices() + record.firstIndexByte / 2, fills.indexOut + record.outIndex);
    }
}

// The work before record n: the vertices placed before it and a share for each record.
uint64_t FillWorkBefore(const CanvasVertexRecord* records, uint32_t n)
{
    return uint64_t(records[n].outVertex) + uint64_t(n) * kFillWorkPerRecord;
}

int BuildFillRanges(const CanvasVertexRecords& records, JobRange* ranges)
{
    const CanvasVertexRecord* record = records.Get();
    const uint32_t count = records.count;
    const uint64_t work = FillWorkBefore(record, count - 1) + record[count - 1].vertexCount + kFillWorkPerRecord;
    // Every range gets at least the least work of a job.
    const uint64_t wanted = std::max<uint64_t>(1, work / kMinFillWorkPerJob);
    JobRange shares[kMaxJobRanges];
    const int rangeCount = BuildJobRanges(shares, work, (work + wanted - 1) / wanted);
    // Each range starts at the first record whose work lies at or after its share's start.
    uint32_t starts[kMaxJobRanges + 1];
    for (int r = 0; r < rangeCount; ++r)
    {
        uint32_t lo = r > 0 ? starts[r - 1] : 0;
        uint32_t hi = count;
        while (lo < hi)
        {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (FillWorkBefore(record, mid) < shares[r].start)
                lo = mid + 1;
            else
                hi = mid;
        }
        starts[r] = r > 0 ? lo : 0;
    }
    starts[rangeCount] = count;
    for (int r = 0; r < rangeCount; ++r)
        ranges[r] = JobRange{starts[r], starts[r + 1] - starts[r], uint64_t(rangeCount)};
    return rangeCount;
}

void FillCanvasVertices(const FillJobData& fill, uint8_t* vertexOut, uint16_t* indexOut)
{
    FillRanges fills;
    fills.fill = &fill;
    fills.layout.mask = GetCanvasVertexChannelMask(fill.channelFlags);
    fills.layout.stride = fill.stride;
    std::memset(fills.layout.offsets, 0, sizeof(fills.layout.offsets));
    ComputeChannelOffsets(fills.layout.mask, kDefaultChannelFormats, fills.layout.offsets);
    fills.layout.linear = fill.linear;
    fills.vertexOut = vertexOut;
    fills.indexOut = indexOut;
    const int rangeCount = BuildFillRanges(*fill.records, fills.ranges);
    if (rangeCount <= 1)
    {
        FillCanvasRecordRange(&fills, 0);
        return;
    }
    // The ranges live on this stack: the wait keeps them there until every one is done.
    JobTicket filled;
    SubmitJobForEach(filled, &FillCanvasRecordRange, &fills, rangeCount, nullptr);
    WaitForJobTicket(filled);
}
} // namespace

bool OpenPlainSources(const SharedMeshContents& mesh, CanvasVertexRecord& record)
{
    const VertexData& vertices = mesh.vertexData;
    ChannelSource position, color, uv;
    if (!OpenFloats(vertices, kShaderChannelVertex, record.firstVertex, 3, kNoPosition, position) ||
        !OpenColors(vertices, record.firstVertex, color) ||
        !OpenFloats(vertices, kShaderChannelTexCoord0, record.firstVertex, 2, kNoUV, uv))
        return false;
    record.positions = position.data;
    record.positionStride = position.stride;
    record.colors = color.data;
    record.colorStride = color.stride;
    record.uvs = uv.data;
    record.uvStride = uv.stride;
    record.indices = mesh.GetIndices() + record.firstIndexByte / 2;
    return true;
}

void FillCanvasVerticesJob(void* userData)
{
    FillJobData* fill = static_cast<FillJobData*>(userData);
    if (!fill->fence.IsEmpty())
        WaitForJobTicket(fill->fence);
    if (fill->target.vertexDestination != nullptr && fill->target.indexDestination != nullptr &&
        fill->records != nullptr && fill->records->count > 0)
        FillCanvasVertices(*fill, static_cast<uint8_t*>(fill->target.vertexDestination),
                           static_cast<uint16_t*>(fill->target.indexDestination));
    ReleaseVertexRecords(fill->records);
    if (fill->colors != nullptr)
        VIREL_FREE(kMemTempJobAlloc, fill->colors);
    VIREL_FREE(kMemTempJobAlloc, fill);
}

} // namespace UI
