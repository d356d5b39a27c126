/*
 * Builds a mesh in nine managed lists, eight with an entry per vertex and one of triangle indices,
 * and moves it to and from a Mesh or a UIVertex list. Construct borrows the lists from PooledLists
 * and Dispose gives them back; in between, the other methods edit them in place until FillMesh
 * hands them to a mesh. A vertex is complete only when all eight vertex lists have an entry at its
 * index, which is why single vertices are added through AddVertex. DeclareVertexHelper must run
 * after Mesh and UIVertex are declared.
 */
#include "Managed/VirelEngine.UI/CoreGraphics/VertexHelper.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/RecyclingPool.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/Mesh.h"

#include <cstddef>
#include <cstring>

namespace VirelEngineUI
{
using VirelEngine::Color32;
using VirelEngine::UIVertex;
using VirelEngine::Vector2;
using VirelEngine::Vector3;
using VirelEngine::Vector4;
using List = VertexHelper::List;

namespace
{
// The canvas renderer's stream calls; they take their lists as plain objects.
const VirelEngine::InternalCall<void(OzmirtObject*, OzmirtObject*, OzmirtObject*, OzmirtObject*, OzmirtObject*,
                                     OzmirtObject*, OzmirtObject*, OzmirtObject*, OzmirtObject*)>
    s_SplitUIVertexStreams("VirelEngine.CanvasRenderer::SplitUIVertexStreamsInternal(System.Object,System.Object,"
                           "System.Object,System.Object,System.Object,System.Object,System.Object,System.Object,"
                           "System.Object)");
// Takes the vertex list first and then the index list to be filled.
const VirelEngine::InternalCall<void(OzmirtObject*, OzmirtObject*)>
    s_SplitIndicesStreams("VirelEngine.CanvasRenderer::SplitIndicesStreamsInternal(System.Object,System.Object)");
// The opposite direction of the two calls above: the output list comes first, followed by the
// eight vertex lists and the index list.
const VirelEngine::InternalCall<void(OzmirtObject*, OzmirtObject*, OzmirtObject*, OzmirtObject*, OzmirtObject*,
                                     OzmirtObject*, OzmirtObject*, OzmirtObject*, OzmirtObject*, OzmirtObject*)>
    s_CreateUIVertexStream("VirelEngine.CanvasRenderer::CreateUIVertexStreamInternal(System.Object,System.Object,"
                           "System.Object,System.Object,System.Object,System.Object,System.Object,System.Object,"
                           "System.Object,System.Object)");

const char kIndexOutOfRange[] =
    "Index was out of range. Must be non-negative and less than the size of the collection.\nParameter name: index";
// The limit that is tested is kVertexLimit in FillMesh; this text repeats the number and has to be
// kept in step with it.
const char kTooManyVertices[] = "Mesh can not have more than 65000 vertices";

// The class-wide defaults of the short AddVertex form.
struct Statics
{
    // This struct is the layout of the class's static data block. DeclareVertexHelper registers
    // its size and both offsets, so managed code and this code see the same two values.
    Vector4 defaultTangent;
    Vector3 defaultNormal;
};

// Class initialization comes first because it runs InitializeStatics, bound as the .cctor;
// otherwise the block could be read before the defaults are in it.
Statics& GetStatics()
{
    ozmirt::EnsureClassInitialized(VertexHelper::s_Class);
    return *static_cast<Statics*>(ozmirt_class_get_static_data(VertexHelper::s_Class));
}

// Fetches the block directly, not through GetStatics, which would ask for class initialization
// while that is still in progress.
void InitializeStatics()
{
    Statics* statics = static_cast<Statics*>(ozmirt_class_get_static_data(VertexHelper::s_Class));
    statics->defaultTangent = Vector4(1.0f, 0.0f, 0.0f, -1.0f);
    statics->defaultNormal = Vector3(0.0f, 0.0f, -1.0f);
}

// Control returns to the C++ code after the exception is raised, so callers have to leave on their
// own right after this call.
void RaiseNullReference()
{
    ozmirt::RaiseManaged("System", "NullReferenceException", "Object reference not set to an instance of an object.");
}

// The nine lists in field order, with the element class of each.
List* VertexHelper::*const kStreams[] = {
    &VertexHelper::m_Positions, &VertexHelper::m_Colors,   &VertexHelper::m_Uv0S,
    &VertexHelper::m_Uv1S,      &VertexHelper::m_Uv2S,     &VertexHelper::m_Uv3S,
    &VertexHelper::m_Normals,   &VertexHelper::m_Tangents, &VertexHelper::m_Indices};

// Gives the element class of the list at a position in kStreams: 0 and 6 are positions and
// normals, 2 to 5 the four uv sets handled by the default case. The numbers follow the order of
// kStreams, so a change of order there has to be repeated here.
OzmirtClass* StreamElement(size_t stream)
{
    switch (stream)
    {
    case 0:
    case 6:
        return Vector3::s_Class;
    case 1:
        return Color32::s_Class;
    case 7:
        return Vector4::s_Class;
    case 8:
        return ozmirt::CorlibClass("System", "Int32");
    default:
        return Vector2::s_Class;
    }
}

// False after raising NullReferenceException for a null receiver or a disposed helper.
bool IsLive(VertexHelper* self)
{
    // Testing m_Positions is enough to recognise a disposed helper, because Dispose sets all nine
    // lists to null together.
    if (self == nullptr || self->m_Positions == nullptr)
    {
        RaiseNullReference();
        return false;
    }
    return true;
}

// Values of a list over a value type, in place in its backing array.
template <typename T> T* Values(List* list)
{
    // The values start right after the array header. Growing the list may replace the backing
    // array, so a pointer taken here must not be kept across a Reserve.
    return reinterpret_cast<T*>(reinterpret_cast<char*>(list->items) + kOzmirtArrayHeaderSize);
}

// Grows the backing array to hold at least count values (doubling, as the list does); false
// after raising.
template <typename T> bool Reserve(List* list, int32_t count)
{
    return managed::ValueListReserve(list, count);
}

// Adds one value as the managed list would: make room, store, raise the size, then raise the
// version so that a running enumerator notices the change. When Reserve fails the list keeps its
// size and contents.
template <typename T> void Append(List* list, const T& value)
{
    if (!Reserve<T>(list, list->size + 1))
        return;
    // Values is called only now, after Reserve, since the backing array may just have been
    // replaced.
    Values<T>(list)[list->size++] = value;
    ++list->version;
}

// Element i of the list, or null after raising the list's index error.
template <typename T> T* At(List* list, int32_t index)
{
    // Compared with the size and not with the length of the backing array, which can be longer and
    // hold slots that are not part of the list.
    if (index < 0 || index >= list->size)
    {
        ozmirt::RaiseManaged("System", "ArgumentOutOfRangeException", kIndexOutOfRange);
        return nullptr;
    }
    return &Values<T>(list)[index];
}

// The list's contents replaced by the array's values (null or empty: an empty list).
template <typename T> void CopyFromArray(List* list, OzmirtArray* array)
{
    // Cleared before the array is looked at, so a missing or empty array leaves an empty list
    // instead of the old values.
    ClearPooledList(list);
    const int32_t count = array != nullptr ? int32_t(ozmirt_array_length(array)) : 0;
    if (count == 0 || !Reserve<T>(list, count))
        return;
    // The array and the list's backing array store the same value type in the same layout, so one
    // block copy is enough. Reserve only makes room; the size has to be set afterwards.
    std::memcpy(static_cast<void*>(Values<T>(list)), reinterpret_cast<char*>(array) + kOzmirtArrayHeaderSize,
                size_t(count) * sizeof(T));
    list->size = count;
}

// The eight vertex lists replaced by the split of a UIVertex list.
void SplitInto(VertexHelper* self, OzmirtObject* vertices)
{
    // Each list is passed by its header, the plain object at its start, because the internal call
    // takes objects. The index list is not part of the split and stays as it was.
    s_SplitUIVertexStreams(vertices, &self->m_Positions->header, &self->m_Colors->header, &self->m_Uv0S->header,
                           &self->m_Uv1S->header, &self->m_Uv2S->header, &self->m_Uv3S->header,
                           &self->m_Normals->header, &self->m_Tangents->header);
}
} // namespace

VertexHelper* VertexHelper::New()
{
    // Allocation and construction are separate steps, so without the Construct call the helper
    // would have no lists. A failed allocation returns null.
    VertexHelper* helper = reinterpret_cast<VertexHelper*>(ozmirt_object_new(s_Class));
    if (helper != nullptr)
        Construct(helper);
    return helper;
}

void VertexHelper::Construct(VertexHelper* self)
{
    if (!VirelEngine::Events::RequireReceiver(self))
        return;
    // Borrows the lists in kStreams order and stops at the first one that cannot be had, so
    // m_Indices, the last, is filled only when the eight before it were.
    for (size_t stream = 0; stream < 9; ++stream)
    {
        self->*kStreams[stream] = PooledLists::Take(StreamElement(stream));
        if (self->*kStreams[stream] == nullptr)
            return;
    }
}

void VertexHelper::ConstructFromMesh(VertexHelper* self, VirelEngine::Mesh* mesh)
{
    using VirelEngine::Mesh;
    Construct(self);
    // m_Indices is the last list Construct takes, so a null here means that construction did not
    // finish and there is nothing to copy into.
    if (self == nullptr || self->m_Indices == nullptr)
        return;
    if (mesh == nullptr)
    {
        RaiseNullReference();
        return;
    }
    // Each array replaces one list independently. A mesh without tangents, for example, leaves the
    // tangent list empty while the positions are filled, and ReadVertex then raises the index
    // error, because it needs an entry in all eight lists.
    CopyFromArray<Vector3>(self->m_Positions, Mesh::GetVertexPositions(mesh));
    CopyFromArray<Color32>(self->m_Colors, Mesh::GetVertexColors32(mesh));
    CopyFromArray<Vector2>(self->m_Uv0S, Mesh::GetTexCoords0(mesh));
    CopyFromArray<Vector2>(self->m_Uv1S, Mesh::GetTexCoords1(mesh));
    CopyFromArray<Vector2>(self->m_Uv2S, Mesh::GetTexCoords2(mesh));
    CopyFromArray<Vector2>(self->m_Uv3S, Mesh::GetTexCoords3(mesh));
    CopyFromArray<Vector3>(self->m_Normals, Mesh::GetVertexNormals(mesh));
    CopyFromArray<Vector4>(self->m_Tangents, Mesh::GetVertexTangents(mesh));
    // Only submesh 0 is read, the same one that FillMesh writes.
    CopyFromArray<int32_t>(self->m_Indices, Mesh::GetIndexArray(mesh, 0));
}

int32_t VertexHelper::GetVertexCount(VertexHelper* self)
{
    // The positions list stands for the vertex count; 0 is also what comes back after the
    // exception for a null or disposed helper.
    return IsLive(self) ? self->m_Positions->size : 0;
}

int32_t VertexHelper::GetIndexCount(VertexHelper* self)
{
    // Counts indices and not triangles: a single quad gives 6.
    return IsLive(self) ? self->m_Indices->size : 0;
}

void VertexHelper::Clear(VertexHelper* self)
{
    if (!IsLive(self))
        return;
    // The lists are emptied but kept, so the helper can be filled again at once; only Dispose
    // returns them to the pool.
    for (List* VertexHelper::*stream : kStreams)
        ClearPooledList(self->*stream);
}

void VertexHelper::ReadVertex(VertexHelper* self, UIVertex* vertex, int32_t index)
{
    if (!IsLive(self))
        return;
    // Each lookup runs only if the one before it succeeded, so a bad index raises one exception
    // and not eight.
    const Vector3* position = At<Vector3>(self->m_Positions, index);
    const Color32* color = position != nullptr ? At<Color32>(self->m_Colors, index) : nullptr;
    const Vector2* uv0 = color != nullptr ? At<Vector2>(self->m_Uv0S, index) : nullptr;
    const Vector2* uv1 = uv0 != nullptr ? At<Vector2>(self->m_Uv1S, index) : nullptr;
    const Vector2* uv2 = uv1 != nullptr ? At<Vector2>(self->m_Uv2S, index) : nullptr;
    const Vector2* uv3 = uv2 != nullptr ? At<Vector2>(self->m_Uv3S, index) : nullptr;
    const Vector3* normal = uv3 != nullptr ? At<Vector3>(self->m_Normals, index) : nullptr;
    const Vector4* tangent = normal != nullptr ? At<Vector4>(self->m_Tangents, index) : nullptr;
    // The tangent is the end of the chain, so a non-null tangent proves the other seven pointers
    // too. Copying starts only after this test, which leaves the caller's vertex untouched when a
    // lookup fails.
    if (tangent == nullptr)
        return;
    vertex->position = *position;
    vertex->color = *color;
    vertex->uv0 = *uv0;
    vertex->uv1 = *uv1;
    vertex->uv2 = *uv2;
    vertex->uv3 = *uv3;
    vertex->normal = *normal;
    vertex->tangent = *tangent;
}

// Overwrites an existing vertex and does not append, so the index must be below the length of each
// vertex list. The first failing lookup ends the method.
void VertexHelper::WriteVertex(VertexHelper* self, UIVertex vertex, int32_t index)
{
    if (!IsLive(self))
        return;
    // Each stream is written as it is reached, as the list setters would be.
    if (Vector3* position = At<Vector3>(self->m_Positions, index))
        *position = vertex.position;
    else
        return;
    if (Color32* color = At<Color32>(self->m_Colors, index))
        *color = vertex.color;
    else
        return;
    const Vector2 uvs[] = {vertex.uv0, vertex.uv1, vertex.uv2, vertex.uv3};
    List* uvLists[] = {self->m_Uv0S, self->m_Uv1S, self->m_Uv2S, self->m_Uv3S};
    // The uv sets are written in order 0 to 3. The return inside the loop leaves the whole method,
    // so after a failed lookup the normal and tangent are not written either.
    for (int set = 0; set < 4; ++set)
    {
        Vector2* uv = At<Vector2>(uvLists[set], index);
        if (uv == nullptr)
            return;
        *uv = uvs[set];
    }
    if (Vector3* normal = At<Vector3>(self->m_Normals, index))
        *normal = vertex.normal;
    else
        return;
    if (Vector4* tangent = At<Vector4>(self->m_Tangents, index))
        *tangent = vertex.tangent;
}

// Adds one entry to each of the eight vertex lists, which keeps their lengths equal and lets one
// index address the same vertex in all of them.
void VertexHelper::AddVertex(VertexHelper* self, Vector3 position, Color32 color, Vector2 uv0, Vector2 uv1,
                             Vector3 normal, Vector4 tangent)
{
    if (!IsLive(self))
        return;
    Append(self->m_Positions, position);
    Append(self->m_Colors, color);
    Append(self->m_Uv0S, uv0);
    Append(self->m_Uv1S, uv1);
    // Uv sets 2 and 3 have no parameter but still receive a default value; without it these two
    // lists would fall behind the others.
    Append(self->m_Uv2S, Vector2());
    Append(self->m_Uv3S, Vector2());
    Append(self->m_Normals, normal);
    Append(self->m_Tangents, tangent);
}

void VertexHelper::AddVertexBasic(VertexHelper* self, Vector3 position, Color32 color, Vector2 uv0)
{
    if (!IsLive(self))
        return;
    const Statics& statics = GetStatics();
    // The second uv set gets a default value, and the normal and tangent come from the class-wide
    // defaults.
    AddVertex(self, position, color, uv0, Vector2(), statics.defaultNormal, statics.defaultTangent);
}

// Carries over uv0 and uv1 only; sets 2 and 3 get the default value from AddVertex. A caller that
// needs them can follow with WriteVertex, which stores all four.
void VertexHelper::AddUIVertex(VertexHelper* self, UIVertex vertex)
{
    AddVertex(self, vertex.position, vertex.color, vertex.uv0, vertex.uv1, vertex.normal, vertex.tangent);
}

// The indices are stored as given and not compared with the vertex count, so a triangle may be
// added before its vertices.
void VertexHelper::AddTriangle(VertexHelper* self, int32_t i0, int32_t i1, int32_t i2)
{
    if (!IsLive(self))
        return;
    Append(self->m_Indices, i0);
    Append(self->m_Indices, i1);
    Append(self->m_Indices, i2);
}

void VertexHelper::AddQuadVertices(VertexHelper* self, OzmirtArray* quad)
{
    if (!IsLive(self))
        return;
    if (quad == nullptr)
    {
        RaiseNullReference();
        return;
    }
    // Tested before anything is appended, so an array that is too short adds no vertices. Elements
    // after the fourth are ignored.
    if (ozmirt_array_length(quad) < 4)
    {
        ozmirt::RaiseManaged("System", "IndexOutOfRangeException", "Index was outside the bounds of the array.");
        return;
    }
    // Taken before the vertices are added, which makes it the index of the quad's first corner.
    const int32_t start = self->m_Positions->size;
    const UIVertex* vertices =
        reinterpret_cast<const UIVertex*>(reinterpret_cast<const char*>(quad) + kOzmirtArrayHeaderSize);
    for (int i = 0; i < 4; ++i)
        AddUIVertex(self, vertices[i]);
    // The two triangles share the diagonal from the first corner to the third. With 8 vertices
    // already present, start is 8 and the indices are 8, 9, 10 and 10, 11, 8.
    AddTriangle(self, start, start + 1, start + 2);
    AddTriangle(self, start + 2, start + 3, start);
}

void VertexHelper::AddVertexStream(VertexHelper* self, OzmirtObject* vertices, OzmirtObject* indices)
{
    if (!IsLive(self))
        return;
    // The two arguments are optional and treated differently: the vertices go through the split
    // into the eight vertex lists, while the indices are appended to those already present, with
    // their values unchanged.
    if (vertices != nullptr)
        SplitInto(self, vertices);
    if (indices == nullptr)
        return;
    List* added = reinterpret_cast<List*>(indices);
    const int32_t count = added->size;
    // Room for all new indices is reserved at once, so they can be copied as one block instead of
    // by repeated Append calls.
    if (!Reserve<int32_t>(self->m_Indices, self->m_Indices->size + count))
        return;
    // Writes just behind the last used entry: with 6 indices present and 3 added, slots 6 to 8 are
    // filled and the size becomes 9.
    std::memcpy(static_cast<void*>(Values<int32_t>(self->m_Indices) + self->m_Indices->size), Values<int32_t>(added),
                size_t(count) * sizeof(int32_t));
    self->m_Indices->size += count;
    ++self->m_Indices->version;
}

void VertexHelper::AddTriangleStream(VertexHelper* self, OzmirtObject* vertices)
{
    if (!IsLive(self) || vertices == nullptr)
        return;
    SplitInto(self, vertices);
    // The caller gives no indices in this form; the index list is filled by a second call on the
    // same vertex list.
    s_SplitIndicesStreams(vertices, &self->m_Indices->header);
}

void VertexHelper::ReadTriangleStream(VertexHelper* self, OzmirtObject* output)
{
    // A null output is passed over without an exception, unlike a null or disposed helper, for
    // which IsLive raises one.
    if (!IsLive(self) || output == nullptr)
        return;
    s_CreateUIVertexStream(output, &self->m_Positions->header, &self->m_Colors->header, &self->m_Uv0S->header,
                           &self->m_Uv1S->header, &self->m_Uv2S->header, &self->m_Uv3S->header,
                           &self->m_Normals->header, &self->m_Tangents->header, &self->m_Indices->header);
}

void VertexHelper::FillMesh(VertexHelper* self, VirelEngine::Mesh* mesh)
{
    using VirelEngine::Mesh;
    if (!IsLive(self))
        return;
    if (mesh == nullptr)
    {
        RaiseNullReference();
        return;
    }
    // The mesh is cleared before the vertex limit is tested, so when the exception is raised it is
    // left empty and not with its old contents.
    Mesh::Clear(mesh);
    // A count equal to kVertexLimit is refused as well.
    if (self->m_Positions->size >= kVertexLimit)
    {
        ozmirt::RaiseManaged("System", "ArgumentException", kTooManyVertices);
        return;
    }
    // The vertex streams go in before the triangle list, because the indices refer to vertices the
    // mesh must already hold.
    Mesh::SetVertexPositions(mesh, &self->m_Positions->header);
    Mesh::SetVertexColors32(mesh, &self->m_Colors->header);
    Mesh::SetTexCoords(mesh, 0, &self->m_Uv0S->header);
    Mesh::SetTexCoords(mesh, 1, &self->m_Uv1S->header);
    Mesh::SetTexCoords(mesh, 2, &self->m_Uv2S->header);
    Mesh::SetTexCoords(mesh, 3, &self->m_Uv3S->header);
    Mesh::SetVertexNormals(mesh, &self->m_Normals->header);
    Mesh::SetVertexTangents(mesh, &self->m_Tangents->header);
    Mesh::SetTriangleList(mesh, &self->m_Indices->header, 0, false);
    // Comes after the positions are set, since the bounds are derived from them.
    Mesh::RecalculateBounds(mesh);
}

void VertexHelper::Dispose(VertexHelper* self)
{
    if (!IsLive(self))
        return;
    // StreamElement names the same class that Construct used, so each list returns to the pool it
    // came from. The field is set to null at once, because the pool may lend the list to another
    // user. A second Dispose raises NullReferenceException through IsLive.
    for (size_t stream = 0; stream < 9; ++stream)
    {
        PooledLists::GiveBack(StreamElement(stream), self->*kStreams[stream]);
        self->*kStreams[stream] = nullptr;
    }
}

void DeclareVertexHelper(OzmirtImage* image)
{
    using namespace ozmirt;
    using VirelEngine::Mesh;
    // Mesh and UIVertex appear in the method signatures below, so the class is not declared
    // without them.
    if (Mesh::s_Class == nullptr || UIVertex::s_Class == nullptr)
        return;
    OzmirtClass* k = VertexHelper::s_Class =
        DeclareClass(image, kNamespace, "VertexHelper", CorlibClass("System", "Object"), sizeof(VertexHelper));
    if (k == nullptr)
        return;
    AddInterface(k, CorlibClass("System", "IDisposable"));
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* int32Type = TypeOf(CorlibClass("System", "Int32"));
    // The field names, the offsets and StreamElement are matched by position in the loop below, so
    // all of them have to keep the order of kStreams.
    const char* const kFieldNames[] = {"m_Positions", "m_Colors",  "m_Uv0S",     "m_Uv1S",   "m_Uv2S",
                                       "m_Uv3S",      "m_Normals", "m_Tangents", "m_Indices"};
    const int32_t kOffsets[] = {
        int32_t(offsetof(VertexHelper, m_Positions)), int32_t(offsetof(VertexHelper, m_Colors)),
        int32_t(offsetof(VertexHelper, m_Uv0S)),      int32_t(offsetof(VertexHelper, m_Uv1S)),
        int32_t(offsetof(VertexHelper, m_Uv2S)),      int32_t(offsetof(VertexHelper, m_Uv3S)),
        int32_t(offsetof(VertexHelper, m_Normals)),   int32_t(offsetof(VertexHelper, m_Tangents)),
        int32_t(offsetof(VertexHelper, m_Indices))};
    for (size_t stream = 0; stream < 9; ++stream)
        AddField(k, kFieldNames[stream], TypeOf(VirelEngine::Events::ManagedListClassOf(StreamElement(stream))),
                 kOffsets[stream], kOzmirtFieldAttrPrivate);
    // The block is sized as Statics so that GetStatics can cast it to that struct.
    SetStaticDataSize(k, int32_t(sizeof(Statics)));
    AddField(k, "s_DefaultTangent", TypeOf(Vector4::s_Class), int32_t(offsetof(Statics, defaultTangent)),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    AddField(k, "s_DefaultNormal", TypeOf(Vector3::s_Class), int32_t(offsetof(Statics, defaultNormal)),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    AddStaticMethod<&InitializeStatics>(k, ".cctor", kOzmirtMethodAttrPrivate);

    OzmirtType* vertexType = TypeOf(UIVertex::s_Class);
    // The C++ methods take these lists as plain objects. The list types declared in the managed
    // signatures are what makes the cast to List in AddVertexStream valid.
    OzmirtType* vertexList = TypeOf(VirelEngine::Events::ManagedListClassOf(UIVertex::s_Class));
    OzmirtType* indexList = TypeOf(VirelEngine::Events::ManagedListClassOf(CorlibClass("System", "Int32")));
    AddInstanceMethodTyped<&VertexHelper::Construct>(k, ".ctor", voidType, {});
    AddInstanceMethodTyped<&VertexHelper::ConstructFromMesh>(k, ".ctor", voidType, {TypeOf(Mesh::s_Class)});
    AddInstanceMethod<&VertexHelper::GetVertexCount>(k, "get_vertexCount");
    AddInstanceMethod<&VertexHelper::GetIndexCount>(k, "get_indexCount");
    AddInstanceMethod<&VertexHelper::Clear>(k, "Clear");
    AddInstanceMethod<&VertexHelper::ReadVertex>(k, "ReadVertex");
    AddInstanceMethod<&VertexHelper::WriteVertex>(k, "WriteVertex");
    // Three methods share the managed name AddVertex and are told apart by their parameters: the
    // full form, the short form that uses the class-wide defaults, and the one that takes a
    // UIVertex.
    AddInstanceMethod<&VertexHelper::AddVertex>(k, "AddVertex");
    AddInstanceMethod<&VertexHelper::AddVertexBasic>(k, "AddVertex");
    AddInstanceMethodTyped<&VertexHelper::AddUIVertex>(k, "AddVertex", voidType, {vertexType});
    AddInstanceMethodTyped<&VertexHelper::AddTriangle>(k, "AddTriangle", voidType, {int32Type, int32Type, int32Type});
    AddInstanceMethodTyped<&VertexHelper::AddQuadVertices>(k, "AddQuadVertices", voidType,
                                                           {TypeOf(ozmirt_array_class_get(UIVertex::s_Class, 1))});
    AddInstanceMethodTyped<&VertexHelper::AddVertexStream>(k, "AddVertexStream", voidType, {vertexList, indexList});
    AddInstanceMethodTyped<&VertexHelper::AddTriangleStream>(k, "AddTriangleStream", voidType, {vertexList});
    AddInstanceMethodTyped<&VertexHelper::ReadTriangleStream>(k, "ReadTriangleStream", voidType, {vertexList});
    AddInstanceMethod<&VertexHelper::FillMesh>(k, "FillMesh");
    // Virtual, so that it can serve as IDisposable's Dispose and a managed using block can end the
    // helper's life.
    AddInstanceMethodTyped<&VertexHelper::Dispose>(k, "Dispose", voidType, {},
                                                   kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
}
} // namespace VirelEngineUI
