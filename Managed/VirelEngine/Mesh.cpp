/*
 * Binds the script class Mesh to the engine's internal calls and puts the access checks in front
 * of them. Channel getters go through ReadChannel and channel setters through WriteChannel; both
 * ask s_CanAccess and report a refusal instead of moving mesh data. Triangle and index access goes
 * through CheckSubMeshAccess, which also bounds the sub-mesh index. DeclareMeshClasses registers
 * the functions with the script runtime; it needs the Object, vector and Color32 classes declared
 * before it, since the signatures and the element check in ReadChannel use their class pointers.
 */
#include "Managed/VirelEngine/Mesh.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Color.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/ScriptLogging.h"
#include "Managed/VirelEngine/Vector3.h"
#include "Runtime/Core/Strings/StringUtility.h"

#include <string>

namespace VirelEngine
{
namespace
{
const InternalCall<void(Mesh*)> s_Create("VirelEngine.Mesh::Internal_Create(VirelEngine.Mesh)");
// The managed signature names enum parameters, while the C++ one carries them as int32_t, the
// enums' underlying type. The text in quotes is the lookup name, so its types and their order have
// to stay in step with the template arguments.
const InternalCall<void(Mesh*, int32_t, int32_t, int32_t, OzmirtArray*, int32_t)>
    s_SetArrayForChannel("VirelEngine.Mesh::SetArrayForChannelImpl(VirelEngine.Mesh/InternalShaderChannel,"
                         "VirelEngine.Mesh/InternalVertexChannelType,System.Int32,System.Array,System.Int32)");
const InternalCall<OzmirtArray*(Mesh*, int32_t, int32_t, int32_t)>
    s_GetAllocArrayFromChannel("VirelEngine.Mesh::GetAllocArrayFromChannelImpl(VirelEngine.Mesh/InternalShaderChannel,"
                               "VirelEngine.Mesh/InternalVertexChannelType,System.Int32)");
const InternalCall<bool(Mesh*, int32_t)>
    s_HasChannel("VirelEngine.Mesh::HasChannel(VirelEngine.Mesh/InternalShaderChannel)");
const InternalCall<OzmirtArray*(OzmirtObject*)>
    s_ExtractArrayFromList("VirelEngine.Mesh::ExtractArrayFromList(System.Object)");
const InternalCall<OzmirtArray*(Mesh*, int32_t)> s_GetIndices("VirelEngine.Mesh::GetIndicesImpl(System.Int32)");
const InternalCall<void(Mesh*, int32_t, OzmirtArray*, int32_t, bool)>
    s_SetTriangles("VirelEngine.Mesh::SetTrianglesImpl(System.Int32,System.Array,System.Int32,System.Boolean)");
const InternalCall<bool(Mesh*)> s_CanAccess("VirelEngine.Mesh::get_canAccess()");
const InternalCall<int32_t(Mesh*)> s_SubMeshCount("VirelEngine.Mesh::get_subMeshCount()");
const InternalCall<void(Mesh*, bool)> s_Clear("VirelEngine.Mesh::ClearImpl(System.Boolean)");
const InternalCall<void(Mesh*)> s_RecalculateBounds("VirelEngine.Mesh::RecalculateBoundsImpl()");
const InternalCall<void(Mesh*, int32_t)> s_PrintErrorCantAccessChannel(
    "VirelEngine.Mesh::PrintErrorCantAccessChannel(VirelEngine.Mesh/InternalShaderChannel)");

// Shared by SetTriangleList and GetIndexArray through CheckSubMeshAccess, so the text says
// triangles for both.
const char kUnreadableIndices[] =
    "Not allowed to access triangles on mesh '%s' (isReadable is false; Read/Write must be "
    "enabled in import settings)";
const char kSubMeshOutOfRange[] = "Failed accessing %s. Submesh index is out of bounds.";
const char kUnreadableBounds[] = "Not allowed to call RecalculateBounds() on mesh '%s' (isReadable is false; "
                                 "Read/Write must be enabled in import settings)";
const char kTexCoordSetOutOfRange[] = "The texture coordinate set index must be 0 to 3.";

// The mesh's name for an error message. A null name, or one that converts to null, becomes an
// empty string, so the result can be handed to a %s format.
std::string NameOf(Mesh* self)
{
    OzmirtString* name = Object::GetName(self);
    char* utf8 = name != nullptr ? ozmirt_string_to_utf8(name) : nullptr;
    const std::string text = utf8 != nullptr ? utf8 : "";
    // The converted buffer belongs to this function; it is released after the text has been copied
    // into the std::string.
    ozmirt_free(utf8);
    return text;
}

// Turns the text into a managed string and logs it with the mesh as context.
void LogError(const std::string& message, Object* context)
{
    ScriptLog::Error(reinterpret_cast<OzmirtObject*>(ozmirt_string_new(message.c_str())), context);
}

// A zero-length array rather than null, so a script can take its length or loop over it after a
// refused read.
OzmirtArray* EmptyArray(OzmirtClass* elementClass)
{
    return ozmirt_array_new(elementClass, 0);
}

// The channel as an array of the element class: empty when not accessible or absent; an array
// of another element type raises InvalidCastException.
OzmirtArray* ReadChannel(Mesh* self, int32_t channel, int32_t type, int32_t dimension, OzmirtClass* elementClass)
{
    if (!s_CanAccess(self))
    {
        s_PrintErrorCantAccessChannel(self, channel);
        return EmptyArray(elementClass);
    }
    // Asked before the fetch, so an absent channel gives an empty array without an error, unlike
    // an inaccessible mesh.
    if (!s_HasChannel(self, channel))
        return EmptyArray(elementClass);
    OzmirtArray* array = s_GetAllocArrayFromChannel(self, channel, type, dimension);
    // The element class must be the very same class, not merely a compatible one: the caller's
    // declared return type promises that element. A null array skips the test and is returned as
    // null.
    if (array != nullptr &&
        ozmirt_class_get_element_class(ozmirt_object_get_class(reinterpret_cast<OzmirtObject*>(array))) != elementClass)
    {
        ozmirt::RaiseManaged("System", "InvalidCastException", "Specified cast is not valid.");
        return nullptr;
    }
    return array;
}

// The number of elements in use, read straight from the list object's size field; 0 for null. The
// cast relies on Events::ManagedList matching the layout of the managed list.
int32_t ListCount(OzmirtObject* list)
{
    return list != nullptr ? reinterpret_cast<const Events::ManagedList*>(list)->size : 0;
}

// Hands the list's array to the engine together with the list's own count. The two are separate
// because a List's backing array can be longer than its contents: a list holding 5 items in an
// array of 8 must write 5, not the 3 spare slots as well.
void WriteChannel(Mesh* self, int32_t channel, int32_t type, int32_t dimension, OzmirtObject* list)
{
    OzmirtArray* values = s_ExtractArrayFromList(list);
    if (s_CanAccess(self))
        s_SetArrayForChannel(self, channel, type, dimension, values, ListCount(list));
    else
        s_PrintErrorCantAccessChannel(self, channel);
}

// Whether scripts may read or set the sub-mesh's indices, logging why not.
bool CheckSubMeshAccess(Mesh* self, int32_t subMesh, bool triangles)
{
    // Access comes before the range, so an inaccessible mesh logs one error whatever the index.
    // The triangles flag affects just the wording of the range error.
    if (!s_CanAccess(self))
    {
        LogError(core::Format(kUnreadableIndices, NameOf(self).c_str()).c_str(), self);
        return false;
    }
    // With 2 sub-meshes, 0 and 1 pass; -1 and 2 fall through to the error.
    if (subMesh >= 0 && subMesh < s_SubMeshCount(self))
        return true;
    LogError(core::Format(kSubMeshOutOfRange, triangles ? "triangles" : "indices").c_str(), self);
    return false;
}

void ConstructMesh(Mesh* self)
{
    Mesh::Construct(self);
}
} // namespace

OzmirtClass* Mesh::s_Class = nullptr;
OzmirtClass* Mesh::s_ShaderChannelClass = nullptr;
OzmirtClass* Mesh::s_VertexChannelTypeClass = nullptr;

// Runs the static initialization of the base class before the engine creates its side of the mesh.
void Mesh::Construct(Mesh* self)
{
    ozmirt::EnsureClassInitialized(Object::s_Class);
    s_Create(self);
}

OzmirtArray* Mesh::GetVertexPositions(Mesh* self)
{
    return ReadChannel(self, kPosition, kFloat, 3, Vector3::s_Class);
}
OzmirtArray* Mesh::GetVertexNormals(Mesh* self)
{
    return ReadChannel(self, kNormal, kFloat, 3, Vector3::s_Class);
}
OzmirtArray* Mesh::GetVertexTangents(Mesh* self)
{
    return ReadChannel(self, kTangent, kFloat, 4, Vector4::s_Class);
}
OzmirtArray* Mesh::GetTexCoords0(Mesh* self)
{
    return ReadChannel(self, kTexCoord0, kFloat, 2, Vector2::s_Class);
}
OzmirtArray* Mesh::GetTexCoords1(Mesh* self)
{
    return ReadChannel(self, kTexCoord0 + 1, kFloat, 2, Vector2::s_Class);
}
OzmirtArray* Mesh::GetTexCoords2(Mesh* self)
{
    return ReadChannel(self, kTexCoord0 + 2, kFloat, 2, Vector2::s_Class);
}
OzmirtArray* Mesh::GetTexCoords3(Mesh* self)
{
    return ReadChannel(self, kTexCoord0 + 3, kFloat, 2, Vector2::s_Class);
}
// Colours travel as one kColor32 value per vertex, hence dimension 1 and not the 4 components
// DefaultDimensionOf gives for this channel. SetVertexColors32 has to use the same pair.
OzmirtArray* Mesh::GetVertexColors32(Mesh* self)
{
    return ReadChannel(self, kColor, kColor32, 1, Color32::s_Class);
}

void Mesh::SetVertexPositions(Mesh* self, OzmirtObject* list)
{
    WriteChannel(self, kPosition, kFloat, DefaultDimensionOf(kPosition), list);
}
void Mesh::SetVertexNormals(Mesh* self, OzmirtObject* list)
{
    WriteChannel(self, kNormal, kFloat, DefaultDimensionOf(kNormal), list);
}
void Mesh::SetVertexTangents(Mesh* self, OzmirtObject* list)
{
    WriteChannel(self, kTangent, kFloat, DefaultDimensionOf(kTangent), list);
}
void Mesh::SetVertexColors32(Mesh* self, OzmirtObject* list)
{
    WriteChannel(self, kColor, kColor32, 1, list);
}
void Mesh::SetTexCoords(Mesh* self, int32_t set, OzmirtObject* list)
{
    // The unsigned cast rejects negatives in the same test: -1 becomes 4294967295. A bad set is
    // logged here and ends the call, so the exception in TexCoordChannelOf is not reached from
    // this path.
    if (uint32_t(set) > 3)
    {
        LogError(kTexCoordSetOutOfRange, self);
        return;
    }
    WriteChannel(self, TexCoordChannelOf(set), kFloat, 2, list);
}

// The list is unpacked after the check has passed; a refused call leaves the mesh as it was. A
// null list passes a count of 0.
void Mesh::SetTriangleList(Mesh* self, OzmirtObject* list, int32_t subMesh, bool recalculateBounds)
{
    if (CheckSubMeshAccess(self, subMesh, true))
        s_SetTriangles(self, subMesh, s_ExtractArrayFromList(list), ListCount(list), recalculateBounds);
}
// The overload without the flag: bounds are recalculated.
void Mesh::SetTriangleListAndBounds(Mesh* self, OzmirtObject* list, int32_t subMesh)
{
    SetTriangleList(self, list, subMesh, true);
}

OzmirtArray* Mesh::GetIndexArray(Mesh* self, int32_t subMesh)
{
    if (CheckSubMeshAccess(self, subMesh, false))
        return s_GetIndices(self, subMesh);
    // A refused read has already been logged by CheckSubMeshAccess; the script still gets an Int32
    // array, of length 0.
    return EmptyArray(ozmirt::CorlibClass("System", "Int32"));
}

// Needs no access check, as it reads a count and not mesh data; CheckSubMeshAccess uses the same
// call for its upper bound.
int32_t Mesh::GetSubMeshCount(Mesh* self)
{
    return s_SubMeshCount(self);
}

void Mesh::Clear(Mesh* self)
{
    s_Clear(self, true);
}

// Refused with an error naming the mesh when scripts may not access its data.
void Mesh::RecalculateBounds(Mesh* self)
{
    if (s_CanAccess(self))
        s_RecalculateBounds(self);
    else
        LogError(core::Format(kUnreadableBounds, NameOf(self).c_str()).c_str(), self);
}

// Channels 0 and 1 give 3, channels 2 and 7 give 4, and the texture channels 3 to 6 give 2. An
// unknown channel raises, and the 0 after it is just a return value for the native caller.
int32_t Mesh::DefaultDimensionOf(int32_t channel)
{
    switch (channel)
    {
    case kPosition:
    case kNormal:
        return 3;
    case kColor:
    case kTangent:
        return 4;
    case kTexCoord0:
    case kTexCoord0 + 1:
    case kTexCoord0 + 2:
    case kTexCoord0 + 3:
        return 2;
    default:
        ozmirt::RaiseManaged("System", "ArgumentException", "Invalid channel");
        return 0;
    }
}

// The four texture channels are consecutive, so set 2 is channel 3 + 2 = 5. Set 4 would land on
// kTangent (7), which the range check prevents.
int32_t Mesh::TexCoordChannelOf(int32_t set)
{
    if (uint32_t(set) > 3)
    {
        ozmirt::RaiseManaged("System", "ArgumentException", "Invalid texture coordinate set");
        return 0;
    }
    return kTexCoord0 + set;
}
} // namespace VirelEngine

void DeclareMeshClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    // These classes must be declared first. If one is missing, nothing is declared and
    // Mesh::s_Class stays null.
    if (Object::s_Class == nullptr || Vector2::s_Class == nullptr || Vector3::s_Class == nullptr ||
        Vector4::s_Class == nullptr || Color32::s_Class == nullptr)
        return;
    Mesh::s_Class = DeclareClass(image, "VirelEngine", "Mesh", Object::s_Class, sizeof(Mesh),
                                 kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    OzmirtClass* mesh = Mesh::s_Class;
    if (mesh == nullptr)
        return;
    OzmirtClass* int32Class = CorlibClass("System", "Int32");
    // Both enums are nested in Mesh, which is why the internal call signatures write them as
    // VirelEngine.Mesh/Name.
    Mesh::s_ShaderChannelClass = DeclareEnum(image, "VirelEngine", "InternalShaderChannel", int32Class, mesh);
    Mesh::s_VertexChannelTypeClass = DeclareEnum(image, "VirelEngine", "InternalVertexChannelType", int32Class, mesh);
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* int32 = TypeOf(int32Class);
    OzmirtType* boolean = TypeOf(CorlibClass("System", "Boolean"));
    // The C++ signatures show just OzmirtArray* or OzmirtObject*, which says nothing of the
    // element. These helpers build the exact managed types, a one-dimensional array or a list of
    // the element, for the typed registrations below.
    auto arrayOf = [](OzmirtClass* element) { return TypeOf(ozmirt_array_class_get(element, 1)); };
    auto listOf = [](OzmirtClass* element) { return TypeOf(Events::ManagedListClassOf(element)); };

    AddInstanceMethod<&ConstructMesh>(mesh, ".ctor");
    AddInstanceMethodTyped<&Mesh::GetVertexPositions>(mesh, "get_vertexPositions", arrayOf(Vector3::s_Class), {});
    AddInstanceMethodTyped<&Mesh::GetVertexNormals>(mesh, "get_vertexNormals", arrayOf(Vector3::s_Class), {});
    AddInstanceMethodTyped<&Mesh::GetVertexTangents>(mesh, "get_vertexTangents", arrayOf(Vector4::s_Class), {});
    AddInstanceMethodTyped<&Mesh::GetTexCoords0>(mesh, "get_texCoords0", arrayOf(Vector2::s_Class), {});
    AddInstanceMethodTyped<&Mesh::GetTexCoords1>(mesh, "get_texCoords1", arrayOf(Vector2::s_Class), {});
    AddInstanceMethodTyped<&Mesh::GetTexCoords2>(mesh, "get_texCoords2", arrayOf(Vector2::s_Class), {});
    AddInstanceMethodTyped<&Mesh::GetTexCoords3>(mesh, "get_texCoords3", arrayOf(Vector2::s_Class), {});
    AddInstanceMethodTyped<&Mesh::GetVertexColors32>(mesh, "get_vertexColors32", arrayOf(Color32::s_Class), {});
    AddInstanceMethodTyped<&Mesh::SetVertexPositions>(mesh, "SetVertexPositions", voidType, {listOf(Vector3::s_Class)});
    AddInstanceMethodTyped<&Mesh::SetVertexNormals>(mesh, "SetVertexNormals", voidType, {listOf(Vector3::s_Class)});
    AddInstanceMethodTyped<&Mesh::SetVertexTangents>(mesh, "SetVertexTangents", voidType, {listOf(Vector4::s_Class)});
    AddInstanceMethodTyped<&Mesh::SetVertexColors32>(mesh, "SetVertexColors32", voidType, {listOf(Color32::s_Class)});
    AddInstanceMethodTyped<&Mesh::SetTexCoords>(mesh, "SetTexCoords", voidType, {int32, listOf(Vector2::s_Class)});
    // Two overloads share this managed name and are told apart by their parameters: the
    // three-parameter form takes the bounds flag, the two-parameter form sets it to true.
    AddInstanceMethodTyped<&Mesh::SetTriangleList>(mesh, "SetTriangleList", voidType,
                                                   {listOf(int32Class), int32, boolean});
    AddInstanceMethodTyped<&Mesh::SetTriangleListAndBounds>(mesh, "SetTriangleList", voidType,
                                                            {listOf(int32Class), int32});
    AddInstanceMethodTyped<&Mesh::GetIndexArray>(mesh, "GetIndexArray", arrayOf(int32Class), {int32});
    // Plain integers and void need no explicit managed types, so the untyped form serves from here
    // on.
    AddInstanceMethod<&Mesh::GetSubMeshCount>(mesh, "get_subMeshCount");
    AddInstanceMethod<&Mesh::Clear>(mesh, "Clear");
    AddInstanceMethod<&Mesh::RecalculateBounds>(mesh, "RecalculateBounds");
    AddStaticMethod<&Mesh::DefaultDimensionOf>(mesh, "DefaultDimensionOf");
    AddStaticMethod<&Mesh::TexCoordChannelOf>(mesh, "TexCoordChannelOf");
}
