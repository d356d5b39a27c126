#pragma once
// VirelEngine.Mesh: the script class over the engine's meshes, an engine object without managed
// fields. Its members read and write the vertex channels as arrays of script values, set the
// triangles of a sub-mesh from a list, read a sub-mesh's indices, clear the mesh and recompute
// its bounds, all through the Mesh internal calls. Script logic: every read and write first asks
// get_canAccess; on a mesh whose data scripts may not access, channel reads and writes call
// PrintErrorCantAccessChannel instead (reads then give an empty array), the index members and
// RecalculateBounds log an error naming the mesh. An absent channel reads as an empty array. A
// sub-mesh outside 0 .. subMeshCount - 1 logs an error through ScriptLog and changes nothing
// (GetIndexArray gives an empty array); so does a texture-coordinate set other than 0-3.
// Main thread.

#include "Managed/VirelEngine/Object.h"

#include <cstdint>

struct OzmirtArray;
struct OzmirtImage;

namespace VirelEngine
{
struct Mesh : Object
{
    static OzmirtClass* s_Class;
    // Mesh/InternalShaderChannel and Mesh/InternalVertexChannelType.
    static OzmirtClass* s_ShaderChannelClass;
    static OzmirtClass* s_VertexChannelTypeClass;

    enum Channel : int32_t
    {
        kPosition = 0,
        kNormal = 1,
        kColor = 2,
        kTexCoord0 = 3,
        kTangent = 7,
    };
    enum ChannelType : int32_t
    {
        kFloat = 0,
        kColor32 = 2,
    };

    static void Construct(Mesh* self);

    static OzmirtArray* GetVertexPositions(Mesh* self);
    static OzmirtArray* GetVertexNormals(Mesh* self);
    static OzmirtArray* GetVertexTangents(Mesh* self);
    static OzmirtArray* GetTexCoords0(Mesh* self);
    static OzmirtArray* GetTexCoords1(Mesh* self);
    static OzmirtArray* GetTexCoords2(Mesh* self);
    static OzmirtArray* GetTexCoords3(Mesh* self);
    static OzmirtArray* GetVertexColors32(Mesh* self);

    // The lists are System.Collections.Generic.List`1 of Vector3, Vector4, Color32, Vector2 and
    // Int32; null sets none.
    static void SetVertexPositions(Mesh* self, OzmirtObject* list);
    static void SetVertexNormals(Mesh* self, OzmirtObject* list);
    static void SetVertexTangents(Mesh* self, OzmirtObject* list);
    static void SetVertexColors32(Mesh* self, OzmirtObject* list);
    static void SetTexCoords(Mesh* self, int32_t set, OzmirtObject* list);
    static void SetTriangleList(Mesh* self, OzmirtObject* list, int32_t subMesh, bool recalculateBounds);
    static void SetTriangleListAndBounds(Mesh* self, OzmirtObject* list, int32_t subMesh);
    static OzmirtArray* GetIndexArray(Mesh* self, int32_t subMesh);
    static int32_t GetSubMeshCount(Mesh* self);
    static void Clear(Mesh* self);
    static void RecalculateBounds(Mesh* self);

    // Components of a channel: 3 for positions and normals, 4 for colours and tangents, 2 for
    // texture coordinates; ArgumentException for another channel.
    static int32_t DefaultDimensionOf(int32_t channel);
    // Set 0-3 as its channel; ArgumentException for another set.
    static int32_t TexCoordChannelOf(int32_t set);
};
} // namespace VirelEngine

void DeclareMeshClasses(OzmirtImage* image);
