// The edits of a mesh's geometry that scripts and engine code make: positions and the other
// vertex attributes, indices and sub-meshes, clearing, bounds and transformed copies. Each one
// checks its arguments before it changes anything, so a refused edit leaves the mesh as it was.
#include "Runtime/Meshes/Mesh.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/Core/Strings/StringUtility.h"

#include <algorithm>
#include <cstring>

namespace
{
const uint32_t kPositionMask = 1u << kShaderChannelVertex;
// Positions are addressed by 16-bit indices.
const size_t kMaxVertexCount = 0xFFFF;

// Every device here reads colour bytes in their stored order.
const bool kDeviceUsesOtherColorOrder = false;

// The value is widened to 32 bits so that checks see it in full before it is narrowed for storage:
// 65536 fails a bounds test here, while cut to 16 bits first it would pass as vertex 0. The caller
// must say truthfully which width the array has, because i counts elements, not bytes.
uint32_t ReadIndex(const void* indices, size_t i, bool sixteenBit)
{
    return sixteenBit ? static_cast<const uint16_t*>(indices)[i] : static_cast<const uint32_t*>(indices)[i];
}

// A channel's number is its bit position in a mask. The first texture coordinate is entry 3 of
// kChannelNames, so its bit is 8, one of the three that make up mask 13 (1 + 4 + 8).
uint32_t ChannelBit(int channel)
{
    return 1u << channel;
}

// The sub-mesh's index range clipped to the index buffer, so that a stored range that is off
// never makes a read leave the buffer.
uint32_t ReadableIndexCount(const SharedMeshContents& contents, const SubMesh& subMesh)
{
    // With a 14-byte buffer, a sub-mesh that starts at byte 8 and claims 6 indices gets min(6, (14
    // - 8) / 2) = 3.
    const size_t size = contents.indexBuffer.size();
    // Must come before the subtraction below: both operands are unsigned, so a start past the end
    // would wrap to a huge count.
    if (subMesh.firstByte >= size)
        return 0;
    return static_cast<uint32_t>(std::min<size_t>(subMesh.indexCount, (size - subMesh.firstByte) / 2));
}

// Sub-meshes that follow each other without gaps or overlaps inside the index buffer.
bool SubMeshesAreContiguous(const SharedMeshContents& contents)
{
    // The running end is 64-bit because a damaged index count can overflow 32 bits: 0x80000000
    // indices times 2 would wrap to 0 and look contiguous. The first sub-mesh may start at a byte
    // other than 0.
    uint64_t end = contents.subMeshes.empty() ? 0 : contents.subMeshes[0].firstByte;
    for (const SubMesh& subMesh : contents.subMeshes)
    {
        if (subMesh.firstByte != end)
            return false;
        end += uint64_t(subMesh.indexCount) * 2;
    }
    // Together with the loop this proves that each range lies wholly inside the buffer, which
    // ReplaceSubMeshIndices relies on for its memmove and erase.
    return end <= contents.indexBuffer.size();
}

// Rewrites the index buffer as the sub-meshes' ranges one after the other, from byte 0.
void CompactSubMeshes(SharedMeshContents& contents)
{
    // Ranges are copied out of the old buffer into a new one, since they may overlap or be out of
    // order. Two sub-meshes that share bytes 0 to 11 each get their own copy, at 0 and at 12, so a
    // later edit of one leaves the other alone.
    dynamic_array<uint8_t> buffer(kMemVertexData);
    for (SubMesh& subMesh : contents.subMeshes)
    {
        const uint32_t count = ReadableIndexCount(contents, subMesh);
        const size_t first = buffer.size();
        buffer.resize_uninitialized(first + size_t(count) * 2);
        if (count != 0)
            std::memcpy(buffer.data() + first, contents.indexBuffer.data() + subMesh.firstByte, size_t(count) * 2);
        // The entry is rewritten only after its old firstByte has served as the copy's source. The
        // clipped count replaces the stored one, so a range that ran past the buffer is shortened
        // for good.
        subMesh.firstByte = static_cast<uint32_t>(first);
        subMesh.indexCount = count;
    }
    contents.indexBuffer.swap(buffer);
}

MinMaxAABB EmptyBox()
{
    return MinMaxAABB();
}

// A box that has taken in no point has no meaningful centre or extent, so callers track whether
// anything was added and get the zero box if not.
AABB BoxOrZero(const MinMaxAABB& box, bool any)
{
    return any ? AABB(box) : AABB::zero;
}

// The bounds of the positions the sub-mesh's indices reference.
AABB SubMeshBounds(const SharedMeshContents& contents, const SubMesh& subMesh, const dynamic_array<Vector3f>& positions)
{
    // Indices that name no vertex are skipped rather than read. With an empty positions array that
    // is all of them, and the result is the zero box; RepairStoredBounds counts on this when the
    // vertex bytes are gone.
    const uint32_t count = ReadableIndexCount(contents, subMesh);
    const uint16_t* indices = count != 0 ? contents.GetIndices() + subMesh.firstByte / 2 : nullptr;
    MinMaxAABB box = EmptyBox();
    bool any = false;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (indices[i] >= positions.size())
            continue;
        box.Encapsulate(positions[indices[i]]);
        any = true;
    }
    return BoxOrZero(box, any);
}

// True with an empty array means the mesh has no vertices; false means it has a vertex count but
// no positions to read. Callers keep or replace bounds depending on which it is.
bool ExtractPositionsOf(const Mesh& mesh, dynamic_array<Vector3f>& out)
{
    // A stored vertex count holds no bytes by itself (a damaged file may claim billions of
    // vertices without a single channel): room is made only for positions that are there.
    const VertexData& vertices = mesh.GetVertexData();
    if (mesh.GetVertexCount() != 0 && (vertices.GetDataPtr() == nullptr || !vertices.HasChannel(kShaderChannelVertex)))
    {
        out.clear();
        return false;
    }
    out.resize_uninitialized(mesh.GetVertexCount());
    return out.empty() || mesh.ExtractPositions(out.data());
}

// A box culling can use: finite, and not inside out.
bool IsSoundBox(const AABB& box)
{
    // The comparisons are written as >= so that a NaN extent fails them as well.
    const Vector3f& e = box.GetExtent();
    return box.IsFinite() && e.x >= 0.0f && e.y >= 0.0f && e.z >= 0.0f;
}

core::string DescribeBox(const AABB& box)
{
    const Vector3f& c = box.GetCenter();
    const Vector3f& e = box.GetExtent();
    return core::Format("centre (%g, %g, %g), extent (%g, %g, %g)", c.x, c.y, c.z, e.x, e.y, e.z);
}
} // namespace

// Indexed by channel number, so the order has to match the shader channel constants.
// SetAttributeChannel builds its error text from it.
const char* const kChannelNames[kShaderChannelCount] = {"vertices", "normals", "colors", "uv",
                                                        "uv2",      "uv3",     "uv4",    "tangents"};

// ---------------------------------------------------------------------------------------------
// Vertices and attributes

bool Mesh::SetVertices(const Vector3f* positions, size_t count)
{
    // The refusals below all come before UnshareMeshData, so a failed call does not even cost a
    // private copy of shared contents.
    if (count > kMaxVertexCount)
    {
        ErrorStringObject("Mesh.vertices is too large. A mesh may not have more than 65000 vertices.", GetInstanceID());
        return false;
    }
    const size_t oldCount = GetVertexCount();
    // Only shrinking can leave an index without its vertex. The whole index buffer is scanned
    // whatever the sub-mesh: cutting a mesh to 4 vertices is refused if index 4 or higher occurs
    // anywhere.
    if (count < oldCount)
    {
        const uint16_t* indices = m_Contents->GetIndices();
        for (uint32_t i = 0, n = m_Contents->GetIndexCount(); i < n; ++i)
        {
            if (indices[i] >= count)
            {
                ErrorStringObject("Mesh.vertices is too small. The supplied vertex array has less vertices than are "
                                  "referenced by the triangles array.",
                                  GetInstanceID());
                return false;
            }
        }
    }
    // A null array is accepted only together with a count of 0, which empties the mesh.
    if (positions == nullptr && count != 0)
        return false;

    // The contents may be shared with other holders, so this mesh needs its own before the first
    // write; m_Contents must be read anew after this call.
    UnshareMeshData();
    if (count != oldCount)
    {
        // The present assignment of channels to streams is handed back to the resize, so that a
        // new vertex count does not rearrange the streams.
        uint32_t layout[kMaxVertexStreams];
        GetStreamsLayout(layout);
        const uint32_t channels = m_Contents->vertexData.GetChannelMask();
        ResizeVertices(static_cast<uint32_t>(count), channels | kPositionMask, 0, kDefaultChannelFormats, layout);
        // Growing from 4 to 6 vertices clears the other channels of vertices 4 and 5, which would
        // otherwise hold leftover memory. Positions are left out because the copy below writes
        // them.
        const uint32_t others = m_Contents->vertexData.GetChannelMask() & ~kPositionMask;
        if (oldCount != 0 && count > oldCount && others != 0)
            m_Contents->vertexData.ClearChannels(static_cast<uint32_t>(oldCount),
                                                 static_cast<uint32_t>(count - oldCount), others);
    }
    // The copy writes a Vector3f per vertex, so the position channel has to be in its default
    // format by now, also when the count did not change and no resize took place.
    EnsureDefaultChannel(kShaderChannelVertex);
    // The count is read back from the mesh, so the copy stays within the room the resize really
    // left.
    const size_t copied = std::min(GetVertexCount(), count);
    uint32_t stride = 0;
    uint8_t* out = m_Contents->vertexData.GetChannelPointer(kShaderChannelVertex, 0, stride);
    for (size_t i = 0; out != nullptr && i < copied; ++i)
        std::memcpy(out + i * stride, &positions[i], sizeof(Vector3f));
    MarkModified(kPositionMask, false);
    // New positions at an unchanged count do not trigger this; a caller that moves vertices has to
    // call RecalculateBounds itself.
    if (oldCount != copied)
        RecalculateBounds();
    return true;
}

bool Mesh::SetAttributeChannel(int channel, ChannelFormat format, const void* values, size_t count)
{
    UnshareMeshData();
    // An empty array removes the channel and counts as success, so this test has to precede the
    // size check, which would refuse a count of 0 on a mesh with vertices.
    if (values == nullptr || count == 0)
    {
        RemoveChannel(channel);
        MarkModified(ChannelBit(channel), false);
        return true;
    }
    if (count != GetVertexCount())
    {
        ErrorString(core::Format("Mesh.%s is out of bounds. The supplied array needs to be the same size as the "
                                 "Mesh.vertices array.",
                                 kChannelNames[channel])
                        .c_str());
        return false;
    }
    // The channel is laid out again only if it is missing or has another format; otherwise the new
    // values go straight over the old ones.
    const ChannelInfo& current = m_Contents->vertexData.GetChannel(channel);
    if (!m_Contents->vertexData.HasChannel(channel) || current.format != format.format ||
        current.dimension != format.dimension)
        SetChannelFormat(channel, format.format, format.dimension);
    // The source is tightly packed while the channel is interleaved with others. Two floats per
    // vertex in a 24-byte stream are read at 0, 8, 16 and written at 0, 24, 48 past the channel's
    // first value.
    const size_t size = GetChannelByteSize(format.format, format.dimension);
    uint32_t stride = 0;
    uint8_t* out = m_Contents->vertexData.GetChannelPointer(channel, 0, stride);
    for (size_t i = 0; out != nullptr && i < count; ++i)
        std::memcpy(out + i * stride, static_cast<const uint8_t*>(values) + i * size, size);
    MarkModified(ChannelBit(channel), false);
    return true;
}

// Like the tangent and uv setters, this returns nothing: a wrong count shows only as the logged
// error.
void Mesh::SetNormals(const Vector3f* normals, size_t count)
{
    SetAttributeChannel(kShaderChannelNormal, kDefaultChannelFormats[kShaderChannelNormal], normals, count);
}

void Mesh::SetTangents(const Vector4f* tangents, size_t count)
{
    SetAttributeChannel(kShaderChannelTangent, kDefaultChannelFormats[kShaderChannelTangent], tangents, count);
}

// The array holds count times dimension floats: 10 vertices with dimension 3 need 30. A set or
// dimension out of range is ignored without a message.
void Mesh::SetUv(int set, const float* values, int dimension, size_t count)
{
    if (set < 0 || set > 3 || dimension < 1 || dimension > 4)
        return;
    SetAttributeChannel(kShaderChannelTexCoord0 + set, ChannelFormat{kChannelFormatFloat, uint8_t(dimension)}, values,
                        count);
}

void Mesh::SetColors32(const ColorRGBA32* colors, size_t count)
{
    // The flag describes the bytes now stored, so it changes only when the channel did; after a
    // refusal the old colours and their flag still belong together.
    if (SetAttributeChannel(kShaderChannelColor, kDefaultChannelFormats[kShaderChannelColor], colors, count))
        SetFlagBits(kMeshColorsInDeviceOrder, colors != nullptr && count != 0 && kDeviceUsesOtherColorOrder);
}

void Mesh::SetColors(const ColorRGBA* colors, size_t count)
{
    // Colours kept as four floats have no byte order, so a flag left over from earlier byte
    // colours has to go.
    if (SetAttributeChannel(kShaderChannelColor, ChannelFormat{kChannelFormatFloat, 4}, colors, count))
        m_Flags &= ~kMeshColorsInDeviceOrder;
}

bool Mesh::SetChannelData(int channel, const void* data, size_t count)
{
    if (channel < 0 || channel >= kShaderChannelCount)
        return false;
    // Positions take the path through SetVertices because they may change the vertex count and
    // must be checked against the indices. For the other channels the data has to be in the
    // channel's default format already, as no format is passed in.
    if (channel == kShaderChannelVertex)
        return SetVertices(static_cast<const Vector3f*>(data), count);
    const bool set = SetAttributeChannel(channel, kDefaultChannelFormats[channel], data, count);
    if (set && channel == kShaderChannelColor)
        m_Flags &= ~kMeshColorsInDeviceOrder;
    return set;
}

void Mesh::SetVertexCountAndChannels(uint32_t count, uint32_t channelMask)
{
    // Indices are not compared with the new count here, unlike in SetVertices, so the caller has
    // to keep the two consistent.
    uint32_t layout[kMaxVertexStreams];
    GetStreamsLayout(layout);
    ResizeVertices(count, channelMask, 0, kDefaultChannelFormats, layout);
}

// ---------------------------------------------------------------------------------------------
// Indices and sub-meshes

bool Mesh::CheckIndexValues(const void* indices, size_t count, MeshTopology topology, uint32_t options) const
{
    // Null with a count of 0 passes, which is how a sub-mesh is emptied.
    if (indices == nullptr && count != 0)
    {
        ErrorStringObject("failed setting triangles. triangles is NULL", GetInstanceID());
        return false;
    }
    // Only triangle lists have their count checked; other topologies are accepted with any count.
    if (topology == kPrimitiveTriangles && count % 3 != 0)
    {
        ErrorStringObject("Failed setting triangles. The number of supplied triangle indices must be a multiple of 3.",
                          GetInstanceID());
        return false;
    }
    const size_t vertexCount = GetVertexCount();
    const bool sixteenBit = (options & kIndices16Bit) != 0;
    for (size_t i = 0; i < count; ++i)
    {
        // Valid indices run from 0 to vertexCount - 1, so on a mesh without vertices any index is
        // refused. Vertices therefore have to be set before indices.
        if (ReadIndex(indices, i, sixteenBit) >= vertexCount)
        {
            ErrorStringObject(core::Format("Failed setting triangles. Some indices are referencing out of bounds "
                                           "vertices. IndexCount: %d, VertexCount: %d",
                                           static_cast<int>(count), static_cast<int>(vertexCount))
                                  .c_str(),
                              GetInstanceID());
            return false;
        }
    }
    return true;
}

bool Mesh::SetIndices(const void* indices, size_t count, size_t subMesh, MeshTopology topology, uint32_t options)
{
    UnshareMeshData();
    // The check is called here for its error message; with a null array and a count above 0 it
    // returns false.
    if (indices == nullptr && count != 0)
        return CheckIndexValues(indices, count, topology, options);
    if (subMesh >= GetSubMeshCount())
    {
        ErrorStringObject("Failed setting triangles. Submesh index is out of bounds.", GetInstanceID());
        return false;
    }
    if (!CheckIndexValues(indices, count, topology, options))
        return false;
    // The order matters: the vertex range and the bounds are both worked out from the index
    // buffer, so the new indices have to be in place first.
    ReplaceSubMeshIndices(subMesh, count, indices, topology, options);
    RecalculateSubMeshVertexRange(subMesh);
    if ((options & kIndicesKeepSubMeshBounds) == 0)
        RecalculateSubMeshBounds(subMesh);
    MarkModified(0, true);
    return true;
}

bool Mesh::SetTriangles(const uint32_t* indices, size_t count, size_t subMesh, MeshTopology topology,
                        bool recalculateBounds)
{
    // No 16-bit option is passed, because the array here has 32-bit elements.
    return SetIndices(indices, count, subMesh, topology, recalculateBounds ? 0u : uint32_t(kIndicesKeepSubMeshBounds));
}

bool Mesh::SetIndices(size_t subMesh, const uint32_t* indices, size_t count, MeshTopology topology)
{
    const size_t subMeshes = GetSubMeshCount();
    // An index equal to the count appends a sub-mesh. Anything higher is left for the call below
    // to refuse.
    if (subMesh == subMeshes)
        SetSubMeshCount(subMeshes + 1);
    if (SetTriangles(indices, count, subMesh, topology, true))
        return true;
    // Takes the appended sub-mesh away again after a refusal. It was empty and began at the end of
    // the index buffer, so cutting the buffer back to its start loses no bytes.
    if (GetSubMeshCount() != subMeshes)
        SetSubMeshCount(subMeshes);
    return false;
}

void Mesh::ReplaceSubMeshIndices(size_t subMesh, size_t count, const void* indices, MeshTopology topology,
                                 uint32_t options)
{
    SharedMeshContents& own = *m_Contents;
    // Stored sub-meshes may share or skip ranges; moving the ones after an edit only keeps them
    // inside the buffer when they follow each other, so such a buffer is laid out anew first.
    if (!SubMeshesAreContiguous(own))
        CompactSubMeshes(own);
    SubMesh& edited = own.subMeshes[subMesh];
    // The change in bytes, signed and 64-bit since it may go either way. When shrinking, bytes are
    // erased from the front of the old range; which ones go is irrelevant, because the loop at the
    // end rewrites the rest.
    const int64_t delta = int64_t(count) * 2 - int64_t(edited.indexCount) * 2;
    if (delta > 0)
    {
        // Zero bytes open at the end of the old range.
        const size_t at = edited.firstByte + size_t(edited.indexCount) * 2;
        // With sub-meshes of 6 and 3 indices, giving the first one 9 makes delta 6 and at 12. The
        // buffer grows from 18 to 24 bytes and the 6 bytes of the second sub-mesh move from 12 to
        // 18.
        const size_t size = own.indexBuffer.size();
        own.indexBuffer.resize_uninitialized(size + size_t(delta));
        // Fetched after the resize, which may move the storage. The shift needs memmove because
        // source and target can overlap.
        uint8_t* bytes = own.indexBuffer.data();
        std::memmove(bytes + at + delta, bytes + at, size - at);
        std::memset(bytes + at, 0, size_t(delta));
    }
    else if (delta < 0)
        own.indexBuffer.erase(own.indexBuffer.begin() + edited.firstByte,
                              own.indexBuffer.begin() + edited.firstByte + size_t(-delta));
    edited.indexCount = static_cast<uint32_t>(count);
    edited.topology = topology;
    // Each start follows from the entry before it, so the loop must run upwards and after the
    // edited count is stored. This is correct only for contiguous ranges, hence the compaction
    // above.
    for (size_t k = subMesh + 1; k < own.subMeshes.size(); ++k)
        own.subMeshes[k].firstByte = own.subMeshes[k - 1].firstByte + own.subMeshes[k - 1].indexCount * 2;
    uint16_t* out = own.GetIndices() + edited.firstByte / 2;
    const bool sixteenBit = (options & kIndices16Bit) != 0;
    // Narrowing to 16 bits loses nothing: CheckIndexValues has already held each value below the
    // vertex count.
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint16_t>(ReadIndex(indices, i, sixteenBit));
}

void Mesh::GetIndices(size_t subMesh, dynamic_array<int32_t>& out) const
{
    out.clear();
    if (subMesh >= GetSubMeshCount())
    {
        ErrorStringObject("Failed getting indices. Submesh index is out of bounds.", GetInstanceID());
        return;
    }
    const SubMesh& entry = m_Contents->subMeshes[subMesh];
    // Clipped to the buffer, so the result can be shorter than the stored indexCount.
    const uint32_t count = ReadableIndexCount(*m_Contents, entry);
    const uint16_t* indices = count != 0 ? m_Contents->GetIndices() + entry.firstByte / 2 : nullptr;
    out.resize_uninitialized(count);
    for (uint32_t i = 0; i < count; ++i)
        out[i] = indices[i];
}

void Mesh::SetSubMeshCount(size_t count, bool recalculateBoundsWhenGrowing)
{
    UnshareMeshData();
    SharedMeshContents& own = *m_Contents;
    const size_t current = own.subMeshes.size();
    if (count == 0)
    {
        own.indexBuffer.clear();
        own.subMeshes.clear();
    }
    else if (count < current)
    {
        // Indices from the first dropped sub-mesh onwards go with it: cutting sub-meshes of 6 and
        // 3 indices down to one leaves 12 bytes. The min keeps a stored start past the end from
        // growing the buffer instead.
        own.indexBuffer.resize_uninitialized(std::min<size_t>(own.subMeshes[count].firstByte, own.indexBuffer.size()));
        own.subMeshes.resize_uninitialized(count);
    }
    else if (count > current)
    {
        // New entries are empty and all start at the end of the buffer, so contiguous sub-meshes
        // stay contiguous.
        SubMesh added;
        added.localAABB = AABB::zero;
        added.firstByte = static_cast<uint32_t>(own.indexBuffer.size());
        while (own.subMeshes.size() < count)
            own.subMeshes.push_back(added);
        if (recalculateBoundsWhenGrowing)
            RecalculateBounds();
    }
}

void Mesh::RecalculateSubMeshVertexRange(size_t subMesh)
{
    UnshareMeshData();
    SubMesh& entry = m_Contents->subMeshes[subMesh];
    const uint32_t count = ReadableIndexCount(*m_Contents, entry);
    // An empty sub-mesh keeps this zero range; the early return also spares minmax_element an
    // empty range, whose result could not be dereferenced.
    entry.firstVertex = 0;
    entry.vertexCount = 0;
    if (count == 0)
        return;
    const uint16_t* indices = m_Contents->GetIndices() + entry.firstByte / 2;
    const auto range = std::minmax_element(indices, indices + count);
    entry.firstVertex = *range.first;
    // Both ends are included, hence the + 1: indices 5, 7, 6 give firstVertex 5 and vertexCount 3.
    entry.vertexCount = uint32_t(*range.second) - *range.first + 1;
}

// ---------------------------------------------------------------------------------------------
// Bounds

void Mesh::ComputeBounds()
{
    // The sub-mesh boxes live in the shared contents, so writing them needs a private copy.
    UnshareMeshData();
    dynamic_array<Vector3f> positions(kMemTempAlloc);
    // Without its vertex bytes (dropped after the upload) the mesh keeps the bounds it has.
    if (!ExtractPositionsOf(*this, positions))
        return;
    MinMaxAABB box = EmptyBox();
    for (const Vector3f& p : positions)
        box.Encapsulate(p);
    // Every blend shape at full weight lies inside the bounds too; a shape vertex naming a vertex
    // that is not there adds nothing.
    for (const BlendShapeVertex& v : m_Shapes.vertices)
    {
        if (v.index < positions.size())
            box.Encapsulate(positions[v.index] + v.vertex);
    }
    // Blend shapes widen only this box; the sub-mesh boxes below cover the undeformed positions
    // alone.
    m_LocalAABB = BoxOrZero(box, !positions.empty());
    for (SubMesh& subMesh : m_Contents->subMeshes)
        subMesh.localAABB = SubMeshBounds(*m_Contents, subMesh, positions);
}

void Mesh::RepairStoredBounds()
{
    // Culling takes the stored boxes as they are: one inside out or not finite would hide the
    // mesh or its sub-mesh wherever it is, or defeat the culling, so such a box is made again.
    SharedMeshContents& own = *m_Contents;
    // All boxes are tested first so that a mesh with sound ones pays nothing for extracting its
    // positions.
    bool anyDamaged = !IsSoundBox(m_LocalAABB);
    for (const SubMesh& entry : own.subMeshes)
        anyDamaged = anyDamaged || !IsSoundBox(entry.localAABB);
    if (!anyDamaged)
        return;
    dynamic_array<Vector3f> positions(kMemTempAlloc);
    // Without positions the repair still goes on, and damaged boxes become the zero box.
    if (!ExtractPositionsOf(*this, positions))
        positions.clear();
    // A vertex that is not finite itself cannot be bounded; the box holds the others.
    dynamic_array<Vector3f> finite(kMemTempAlloc);
    finite.reserve(positions.size());
    for (const Vector3f& p : positions)
        if (IsFinite(p))
            finite.push_back(p);
    if (!IsSoundBox(m_LocalAABB))
    {
        MinMaxAABB box = EmptyBox();
        for (const Vector3f& p : finite)
            box.Encapsulate(p);
        // Shape vertices index the full positions array. The finite list has gaps closed up, so
        // its numbering no longer matches and it cannot be used here.
        for (const BlendShapeVertex& v : m_Shapes.vertices)
            if (v.index < positions.size() && IsFinite(positions[v.index] + v.vertex))
                box.Encapsulate(positions[v.index] + v.vertex);
        const AABB made = BoxOrZero(box, !finite.empty());
        WarningStringObject((core::string("Mesh '", kMemTempAlloc) + GetName() + "': its stored bounds (" +
                             DescribeBox(m_LocalAABB) +
                             ") have a negative or non-finite extent or centre; they are recomputed from its "
                             "vertices as " +
                             DescribeBox(made))
                                .c_str(),
                            GetInstanceID());
        m_LocalAABB = made;
    }
    for (size_t s = 0; s < own.subMeshes.size(); ++s)
    {
        SubMesh& entry = own.subMeshes[s];
        if (IsSoundBox(entry.localAABB))
            continue;
        AABB made = SubMeshBounds(own, entry, positions);
        // The sub-mesh box is built from the unfiltered positions, so a vertex that is not finite
        // can spoil it again; the zero box then stands in.
        if (!IsSoundBox(made))
            made = AABB::zero;
        WarningStringObject((core::string("Mesh '", kMemTempAlloc) + GetName() + "': the stored bounds of sub-mesh " +
                             core::Format("%u", static_cast<unsigned>(s)) + " (" + DescribeBox(entry.localAABB) +
                             ") have a negative or non-finite extent or centre; they are recomputed from its "
                             "vertices as " +
                             DescribeBox(made))
                                .c_str(),
                            GetInstanceID());
        entry.localAABB = made;
    }
}

void Mesh::RecalculateBounds()
{
    ComputeBounds();
    SetBounds(m_LocalAABB);
}

void Mesh::RecalculateSubMeshBounds(size_t subMesh)
{
    // The box of the whole mesh is not recomputed: SetBounds below receives the value it already
    // had.
    UnshareMeshData();
    dynamic_array<Vector3f> positions(kMemTempAlloc);
    if (ExtractPositionsOf(*this, positions))
        m_Contents->subMeshes[subMesh].localAABB =
            SubMeshBounds(*m_Contents, m_Contents->subMeshes[subMesh], positions);
    SetBounds(m_LocalAABB);
}

// ---------------------------------------------------------------------------------------------
// Clearing and copying

void Mesh::Clear(bool keepVertexLayout)
{
    UnshareMeshData();
    SharedMeshContents& own = *m_Contents;
    own.subMeshes.clear();
    // One empty sub-mesh stays behind, so indices can be set for sub-mesh 0 right after clearing.
    SubMesh empty;
    empty.localAABB = AABB::zero;
    own.subMeshes.push_back(empty);
    m_Shapes = BlendShapeData();
    own.indexBuffer.release_storage();
    // Remembered before the vertex data goes, because MarkModified at the end has to name the
    // channels that were there.
    const uint32_t channels = own.vertexData.GetChannelMask();
    if (own.vertexData.GetVertexCount() > 0)
    {
        if (keepVertexLayout)
        {
            uint32_t layout[kMaxVertexStreams];
            GetStreamsLayout(layout);
            ChannelFormat formats[kShaderChannelCount];
            // The mesh's own formats are passed on rather than the defaults, so channels with a
            // custom format keep it at zero vertices.
            own.vertexData.GetChannelFormats(formats);
            ResizeVertices(0, channels, 0, formats, layout);
        }
        else
        {
            // The swap hands the old bytes to a local that frees them at the end of this block.
            // The owner label is copied first so that the empty data keeps it.
            VertexData none;
            none.SetOwnerLabel(own.vertexData.GetOwnerLabel());
            own.vertexData.Swap(none);
            m_Flags |= kMeshVerticesDirty;
        }
    }
    own.skin.clear();
    m_Flags &= ~kMeshColorsInDeviceOrder;
    ClearDerivedData();
    MarkModified(channels, true);
}

void Mesh::CopyTransformed(const Mesh& source, const Matrix4x4f& matrix)
{
    // Tested before the snapshot is retained, so this return has no reference to give back.
    if (source.GetVertexCount() != 0 && !source.HasVertexData())
    {
        ErrorStringObject(core::Format("Mesh '%s' cannot be copied: its vertex data is not in memory (isReadable is "
                                       "false)",
                                       source.GetName())
                              .c_str(),
                          GetInstanceID());
        return;
    }
    // Read from a snapshot: the source may be this mesh, whose contents the edit replaces.
    SharedMeshContents* from = source.RetainSharedMeshContents();
    UnshareMeshData();
    SharedMeshContents& own = *m_Contents;
    const VertexData& in = from->vertexData;
    const uint32_t count = in.GetVertexCount();
    const uint32_t channels = in.GetChannelMask();
    uint32_t streams[kMaxVertexStreams];
    in.GetStreamMasks(streams);
    ChannelFormat formats[kShaderChannelCount];
    in.GetChannelFormats(formats);
    // The third argument names the channels this mesh has and the source lacks: with 143 here and
    // 13 in the source it is 130, normals and tangents.
    own.vertexData.Resize(count, channels, own.vertexData.GetChannelMask() & ~channels, streams, formats);

    // Positions, normals and tangents go through floats and back into the channel's format.
    dynamic_array<Vector4f> values(kMemTempAlloc);
    values.resize_uninitialized(count);
    // Normals need the inverse transpose of the upper 3x3 part to stay perpendicular under uneven
    // scale. A scale of (2, 1, 1) turns normal (1, 1, 0) into (0.5, 1, 0) before normalizing.
    // Tangents lie in the surface and use the matrix itself.
    Matrix4x4f normalMatrix = Matrix4x4f::identity;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            normalMatrix.Get(r, c) = matrix.Get(r, c);
    InvertMatrixGaussJordan(normalMatrix, normalMatrix);
    normalMatrix.Transpose();
    for (int channel : {int(kShaderChannelVertex), int(kShaderChannelNormal), int(kShaderChannelTangent)})
    {
        if ((channels & ChannelBit(channel)) == 0 || count == 0)
            continue;
        const ChannelFormat asFloats{kChannelFormatFloat, 4};
        VertexData view;
        // The view writes directly into values, which is reused for each channel, so the array
        // must not be resized inside this loop.
        view.InitChannelView(reinterpret_cast<uint8_t*>(values.data()), count, channel, asFloats);
        CopyVertexChannels(count, ChannelBit(channel), in, view);
        for (Vector4f& v : values)
        {
            const Vector3f xyz(v.x, v.y, v.z);
            Vector3f result;
            if (channel == kShaderChannelVertex)
                result = matrix.MultiplyPoint3(xyz);
            else if (channel == kShaderChannelNormal)
                result = NormalizeSafe(normalMatrix.MultiplyVector3(xyz));
            else
                result = NormalizeSafe(matrix.MultiplyVector3(xyz));
            // The fourth component passes through unchanged; in a tangent it carries the sign of
            // the bitangent.
            v = Vector4f(result.x, result.y, result.z, v.w);
        }
        CopyVertexChannels(count, ChannelBit(channel), view, own.vertexData);
    }
    // Colours and texture coordinates do not depend on the matrix and are copied without the
    // detour through values.
    const uint32_t copied = channels & (ChannelBit(kShaderChannelColor) | kTexCoordChannelMask);
    if (copied != 0 && count != 0)
        CopyVertexChannels(count, copied, in, own.vertexData);

    own.indexBuffer.assign(from->indexBuffer.begin(), from->indexBuffer.end());
    own.subMeshes.assign(from->subMeshes.begin(), from->subMeshes.end());
    own.skin.assign(from->skin.begin(), from->skin.end());
    SetFlagBits(kMeshColorsInDeviceOrder, (source.GetFlags() & kMeshColorsInDeviceOrder) != 0);
    m_LocalAABB = source.GetBounds();
    // The last use of the snapshot must come before this, since releasing it may free the
    // contents.
    from->Release();
    m_CollisionData.MarkStale();
    MarkModified(channels, true);
    ClearDerivedData();
}
