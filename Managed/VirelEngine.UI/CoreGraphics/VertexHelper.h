#pragma once
// VirelEngine.UI.VertexHelper: the UI's mesh builder. A graphic fills one with vertices and
// triangles when its geometry is rebuilt, mesh effects rewrite it, and FillMesh writes it into
// the engine mesh a canvas renderer draws. The mesh is kept as nine parallel lists taken from the
// shared list pools (PooledLists): positions, 32-bit colours, uv0..uv3, normals, tangents and the
// 32-bit indices, three per triangle. The add operations keep the eight vertex lists of equal
// length; a helper made from a mesh whose channel is absent starts with that list empty.
//
// AddVertex of a UIVertex keeps its position, colour, uv0, uv1, normal and tangent and stores zero
// in uv2 and uv3. The stream operations go through the canvas renderer's native stream calls:
// AddVertexStream replaces the vertex lists with the split of a UIVertex list and appends the
// given indices; AddTriangleStream replaces the vertex lists and sets the indices to 0..n-1;
// ReadTriangleStream expands the indices into one UIVertex each.
//
// FillMesh clears the mesh (keeping its vertex layout) before anything else, then refuses 65000
// vertices or more with ArgumentException, leaving the mesh cleared. ReadVertex and WriteVertex
// raise ArgumentOutOfRangeException for an index outside a list. Dispose gives the lists back to
// their pools and sets the fields to null; any later call raises NullReferenceException.
//
// Main thread only; the pools are not locked. Members run under a managed-call boundary and
// report misuse as managed exceptions.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Color.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/TextRenderingModule.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstdint>

namespace VirelEngine
{
struct Mesh;
}

namespace VirelEngineUI
{
struct VertexHelper
{
    using List = VirelEngine::Events::ManagedList;

    OzmirtObject header;
    List* m_Positions;
    List* m_Colors;
    List* m_Uv0S;
    List* m_Uv1S;
    List* m_Uv2S;
    List* m_Uv3S;
    List* m_Normals;
    List* m_Tangents;
    List* m_Indices;

    static inline OzmirtClass* s_Class = nullptr;

    // The builder refuses meshes of this many vertices or more.
    static constexpr int32_t kVertexLimit = 65000;

    // A new empty builder; null after raising.
    static VertexHelper* New();

    static void Construct(VertexHelper* self);
    static void ConstructFromMesh(VertexHelper* self, VirelEngine::Mesh* mesh);
    static int32_t GetVertexCount(VertexHelper* self);
    static int32_t GetIndexCount(VertexHelper* self);
    static void Clear(VertexHelper* self);
    static void ReadVertex(VertexHelper* self, VirelEngine::UIVertex* vertex, int32_t index);
    static void WriteVertex(VertexHelper* self, VirelEngine::UIVertex vertex, int32_t index);
    static void AddVertex(VertexHelper* self, VirelEngine::Vector3 position, VirelEngine::Color32 color,
                          VirelEngine::Vector2 uv0, VirelEngine::Vector2 uv1, VirelEngine::Vector3 normal,
                          VirelEngine::Vector4 tangent);
    static void AddVertexBasic(VertexHelper* self, VirelEngine::Vector3 position, VirelEngine::Color32 color,
                               VirelEngine::Vector2 uv0);
    static void AddUIVertex(VertexHelper* self, VirelEngine::UIVertex vertex);
    static void AddTriangle(VertexHelper* self, int32_t i0, int32_t i1, int32_t i2);
    // quad: a UIVertex array of (at least) four vertices.
    static void AddQuadVertices(VertexHelper* self, OzmirtArray* quad);
    // vertices: a List`1 of UIVertex or null; indices: a List`1 of Int32 or null.
    static void AddVertexStream(VertexHelper* self, OzmirtObject* vertices, OzmirtObject* indices);
    static void AddTriangleStream(VertexHelper* self, OzmirtObject* vertices);
    static void ReadTriangleStream(VertexHelper* self, OzmirtObject* output);
    static void FillMesh(VertexHelper* self, VirelEngine::Mesh* mesh);
    static void Dispose(VertexHelper* self);
};

void DeclareVertexHelper(OzmirtImage* image);
} // namespace VirelEngineUI
