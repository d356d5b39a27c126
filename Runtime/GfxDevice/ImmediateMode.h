#pragma once
// ImmediateModeState: lines, triangles and quads drawn vertex by vertex (the scripts' GL calls
// and the immediate-mode GUI). Begin opens a primitive, the current normal, colour and texture
// coordinates are set, each vertex copies them with its position into a chunk of the device's
// dynamic VBO, and End draws what was written. A chunk holds 768 vertices; a longer primitive is
// drawn chunk by chunk, and a triangle strip carries its last two vertices over so that no
// triangle is lost at the seam.
//
// One per device, owned by GfxDevice, which reaches it through slots 159-165; used on the thread
// that owns the device. Calls out of order (vertices outside Begin/End, a second Begin, End
// with nothing open) are ignored, and so is a texture-coordinate set above 3. Begin with an
// unknown primitive kind is logged and opens nothing. End without a shader pass logs "GL.End
// requires material.SetPass before!" and draws nothing.

#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/MeshVertexFormat.h"

#include <cstdint>

class GfxDevice;

// One vertex as it is written into the chunk: stream 0, 32-bit floats.
struct ImmediateVertex
{
    float position[3];
    float normal[3];
    float color[4];
    float texCoords[4][3];
};
static_assert(sizeof(ImmediateVertex) == 88, "immediate-mode vertices are 88 bytes");

class ImmediateModeState
{
public:
    enum
    {
        kChunkVertices = 768,
        kAllChannels = 127, // position, normal, colour and four texture-coordinate sets
    };

    explicit ImmediateModeState(GfxDevice& device);
    ~ImmediateModeState();
    ImmediateModeState(const ImmediateModeState&) = delete;
    ImmediateModeState& operator=(const ImmediateModeState&) = delete;

    void Begin(int topology, int channelMask);
    void AddVertex(float x, float y, float z);
    void SetNormal(float x, float y, float z);
    void SetColor(float r, float g, float b, float a);
    void SetTexCoordAll(float x, float y, float z);
    void SetTexCoord(int unit, float x, float y, float z);
    void End();
    // The current vertex as Begin leaves it: at the origin, no normal, white, coordinates 0.
    void ResetCurrentVertex();

    bool IsOpen() const { return m_Write != nullptr; }
    const MeshVertexFormat& GetVertexFormat() const { return m_Format; }
    int GetTopology() const { return m_Topology; }
    uint32_t GetChannelMask() const { return m_ChannelMask; }
    const ImmediateVertex& GetCurrentVertex() const { return m_Current; }

private:
    bool RequestChunk();

    GfxDevice& m_Device;
    uint32_t m_ChannelMask;
    MeshVertexFormat m_Format;
    uint8_t* m_Write;
    DynamicVBOChunkHandle m_Chunk;
    ImmediateVertex m_Current;
    ImmediateVertex m_Saved;
    int32_t m_Topology;
    uint32_t m_VertexCount;
    bool m_PassSet;
};
