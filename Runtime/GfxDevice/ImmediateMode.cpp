/*
 * Turns single-vertex calls into draws by writing whole vertices straight into dynamic vertex
 * buffer memory. m_Write is both the write cursor and the open flag: RequestChunk sets it, End
 * clears it, and AddVertex and End do nothing while it is null. The attribute setters only change
 * m_Current, which AddVertex copies out, so they must come before the vertex they belong to. When
 * a chunk fills, AddVertex itself calls End and then RequestChunk, so one Begin may lead to
 * several draws.
 */
#include "Runtime/GfxDevice/ImmediateMode.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"

#include <cstring>

namespace
{
const uint32_t kStride = sizeof(ImmediateVertex);
// The vertex stage, as IsShaderStageActive numbers it.
const int kVertexStage = 1;

// Stream 0: position, normal and colour, then the four texture-coordinate sets, all floats.
VertexChannelLayout ImmediateLayout()
{
    // Zeroing first leaves the channels not set below with dimension 0, which means absent. The
    // texture sets start at 40, 52, 64 and 76, so the last ends at byte 88.
    VertexChannelLayout layout;
    std::memset(&layout, 0, sizeof(layout));
    layout.channels[kShaderChannelVertex] = {0, 0, kChannelFormatFloat, 3};
    layout.channels[kShaderChannelNormal] = {0, 12, kChannelFormatFloat, 3};
    layout.channels[kShaderChannelColor] = {0, 24, kChannelFormatFloat, 4};
    for (int set = 0; set < 4; ++set)
        layout.channels[kShaderChannelTexCoord0 + set] = {0, static_cast<uint8_t>(40 + 12 * set), kChannelFormatFloat,
                                                          3};
    return layout;
}

// Vertices that do not complete a primitive are not counted: 8 vertices make 2 triangles. End only
// asks whether the result is above 0.
uint32_t PrimitiveCount(int topology, uint32_t vertices)
{
    switch (topology)
    {
    case kPrimitiveTriangles:
        return vertices / 3;
    case kPrimitiveTriangleStrip:
        return vertices > 2 ? vertices - 2 : 0;
    case kPrimitiveQuads:
        return vertices / 4;
    case kPrimitiveLines:
        return vertices / 2;
    case kPrimitiveLineStrip:
        return vertices > 1 ? vertices - 1 : 0;
    case kPrimitivePoints:
        return vertices;
    default:
        return 0;
    }
}
} // namespace

ImmediateModeState::ImmediateModeState(GfxDevice& device)
    : m_Device(device), m_ChannelMask(kAllChannels), m_Format(1, ImmediateLayout(), true), m_Write(nullptr),
      m_Topology(kPrimitiveTriangles), m_VertexCount(0), m_PassSet(false)
{
    ResetCurrentVertex();
    m_Saved = m_Current;
}

ImmediateModeState::~ImmediateModeState() {}

void ImmediateModeState::ResetCurrentVertex()
{
    std::memset(&m_Current, 0, sizeof(m_Current));
    for (float& channel : m_Current.color)
        channel = 1.0f;
}

bool ImmediateModeState::RequestChunk()
{
    // Clearing everything first means a failure below leaves the state closed, so later vertices
    // are ignored until a Begin succeeds.
    m_Chunk.vertexWritePointer = nullptr;
    m_Chunk.indexWritePointer = nullptr;
    m_Chunk.chunkIndex = ~0u;
    m_Write = nullptr;
    m_VertexCount = 0;
    DynamicVBO* vbo = m_Device.GetDynamicVBO();
    if (vbo == nullptr || !vbo->GetChunk(kStride, kChunkVertices, 0, m_Topology, m_Chunk) ||
        m_Chunk.vertexWritePointer == nullptr)
        return false;
    m_Write = static_cast<uint8_t*>(m_Chunk.vertexWritePointer);
    return true;
}

void ImmediateModeState::Begin(int topology, int channelMask)
{
    if (IsOpen())
        return;
    if (topology < 0 || topology >= kPrimitiveTypeCount)
    {
        ErrorStringMsg("GL.Begin: unknown primitive mode %d", topology);
        return;
    }
    m_ChannelMask = channelMask == -1 ? static_cast<uint32_t>(kAllChannels) : static_cast<uint32_t>(channelMask);
    // Set before RequestChunk, which passes the topology to GetChunk.
    m_Topology = topology;
    m_PassSet = false;
    RequestChunk();
    // Attributes set before Begin are lost here; set them after it.
    ResetCurrentVertex();
}

void ImmediateModeState::AddVertex(float x, float y, float z)
{
    if (!IsOpen())
        return;
    m_Current.position[0] = x;
    m_Current.position[1] = y;
    m_Current.position[2] = z;
    std::memcpy(m_Write, &m_Current, kStride);
    m_Write += kStride;
    ++m_VertexCount;
    // Keeps the 767th vertex, as m_Current will hold only the 768th when the chunk is drawn.
    if (m_VertexCount == kChunkVertices - 1 && m_Topology == kPrimitiveTriangleStrip)
        m_Saved = m_Current;
    if (m_VertexCount < kChunkVertices)
        return;

    // The chunk is full: draw it and go on in a new one. A strip starts the new chunk with its
    // last two vertices; the other kinds restart empty (768 is a multiple of 2, 3 and 4, so no
    // list primitive is cut; a line strip breaks at the seam).
    End();
    if (!RequestChunk())
        return;
    if (m_Topology == kPrimitiveTriangleStrip)
    {
        // The new chunk starts at an even position of the strip (vertex 766, counting from 0), so
        // triangles keep their alternating winding.
        std::memcpy(m_Write, &m_Saved, kStride);
        std::memcpy(m_Write + kStride, &m_Current, kStride);
        m_Write += 2 * kStride;
        m_VertexCount = 2;
    }
}

void ImmediateModeState::SetNormal(float x, float y, float z)
{
    m_Current.normal[0] = x;
    m_Current.normal[1] = y;
    m_Current.normal[2] = z;
}

void ImmediateModeState::SetColor(float r, float g, float b, float a)
{
    m_Current.color[0] = r;
    m_Current.color[1] = g;
    m_Current.color[2] = b;
    m_Current.color[3] = a;
}

void ImmediateModeState::SetTexCoordAll(float x, float y, float z)
{
    for (int unit = 0; unit < 4; ++unit)
        SetTexCoord(unit, x, y, z);
}

void ImmediateModeState::SetTexCoord(int unit, float x, float y, float z)
{
    // The cast turns a negative unit into a large value, so one test rejects both ends.
    if (static_cast<unsigned>(unit) > 3u)
        return;
    m_Current.texCoords[unit][0] = x;
    m_Current.texCoords[unit][1] = y;
    m_Current.texCoords[unit][2] = z;
}

void ImmediateModeState::End()
{
    if (!IsOpen())
        return;
    const uint32_t primitives = PrimitiveCount(m_Topology, m_VertexCount);
    bool failed = false;
    if (!m_PassSet && !m_Device.IsShaderStageActive(kVertexStage))
    {
        ErrorString("GL.End requires material.SetPass before!");
        failed = true;
    }
    DynamicVBO* vbo = m_Device.GetDynamicVBO();
    VertexDeclaration* declaration = m_Format.GetDeclarationForChannels(m_ChannelMask, nullptr, false);
    if (vbo != nullptr)
    {
        // Releasing happens even when nothing is drawn, so the chunk from RequestChunk is given
        // back with the number of vertices written.
        vbo->ReleaseChunk(m_Chunk, m_VertexCount, 0);
        if (primitives > 0 && !failed)
            vbo->DrawChunk(m_Chunk, m_ChannelMask, m_Format.GetChannelMask(), declaration, nullptr, 0);
    }
    // Topology, channel mask and current vertex are left alone, because AddVertex relies on them
    // after calling End at a seam.
    m_Chunk = DynamicVBOChunkHandle();
    m_VertexCount = 0;
    m_Write = nullptr;
}
