// Meshes as scripts edit them: creation, the vertex channels as arrays of script values, the
// indices of a sub-mesh, the sub-mesh count, clearing and bounds, and the readable check with its
// message. A script hands over an array with a count of its own: an array that holds fewer
// values than the count is refused with an error before the mesh is touched, so no edit reads
// past the script's array. Every other refusal is the edit's own (Mesh.h).
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

#include <cstring>

namespace
{
using Bindings::GetNative;
using Bindings::GetNativeSelfOrArgumentNull;

// The script's element type of a channel: its class (null when the script classes are not
// loaded), its bytes and the format it is read in; no bytes for an unsupported channel or
// dimension. Colours are 4 bytes (Color32) when the channel type is not zero.
struct ChannelElement
{
    ScriptingClassPtr klass;
    int size;
    ChannelFormat format;
};

ChannelElement ElementOf(int32_t channel, int32_t channelType, int32_t dimension)
{
    const CoreModuleClassCache* classes = GetCoreModuleClassCache();
    auto element = [&](ScriptingClassPtr CoreModuleClassCache::*klass, int size, ChannelFormat format) {
        return ChannelElement{classes != nullptr ? classes->*klass : nullptr, size, format};
    };
    if (channel < 0 || channel >= kShaderChannelCount)
        return ChannelElement{nullptr, 0, {}};
    if (channel == kShaderChannelColor)
        return channelType != 0 ? element(&CoreModuleClassCache::m_Color32, 4, {kChannelFormatColor, 4})
                                : element(&CoreModuleClassCache::m_Color, 16, {kChannelFormatFloat, 4});
    switch (dimension)
    {
    case 2:
        return element(&CoreModuleClassCache::m_Vector2, 8, {kChannelFormatFloat, 2});
    case 3:
        return element(&CoreModuleClassCache::m_Vector3, 12, {kChannelFormatFloat, 3});
    case 4:
        return element(&CoreModuleClassCache::m_Vector4, 16, {kChannelFormatFloat, 4});
    default:
        return ChannelElement{nullptr, 0, {}};
    }
}

// The first value of a script array of count values of elementSize bytes; null for a null or
// empty array. False (logged) when the array is shorter than that or the count is negative.
bool ArrayValues(ScriptingArrayPtr array, int32_t count, int elementSize, const char* what, const void*& values)
{
    values = nullptr;
    const int length = ManagedRuntime::GetArrayLength(array);
    if (array == nullptr)
        return true;
    const int64_t bytes = int64_t(length) * ManagedRuntime::GetArrayClassElementSize(ManagedRuntime::GetObjectClass(
                                                reinterpret_cast<ScriptingObjectPtr>(array)));
    if (count < 0 || int64_t(count) * elementSize > bytes)
    {
        ErrorString(core::Format("Mesh.%s: the supplied array holds fewer values than the %d passed with it.", what,
                                 static_cast<int>(count))
                        .c_str());
        return false;
    }
    if (length > 0)
        values = ManagedRuntime::GetArrayElementAddress(array, 0, 1);
    return true;
}

void MeshInternalCreate(ScriptingObjectPtr self)
{
    if (Bindings::CheckNotNull(self) == nullptr)
        return;
    Mesh* mesh = Object::Produce<Mesh>(0, kMemBaseObject);
    if (mesh == nullptr)
        return;
    mesh->Reset();
    ManagedRuntime::BindManagedObject(self, mesh);
    mesh->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
}

void MeshSetArrayForChannelImpl(ScriptingObjectPtr self, int32_t channel, int32_t channelType, int32_t dimension,
                                ScriptingArrayPtr array, int32_t count)
{
    Mesh* mesh = GetNative<Mesh>(self);
    if (mesh == nullptr)
        return;
    // Positions, normals and tangents have their own dimensions; texture coordinates take 2-4.
    const int32_t elementDimension = channel == kShaderChannelVertex || channel == kShaderChannelNormal ? 3
                                     : channel == kShaderChannelTangent                                 ? 4
                                                                                                        : dimension;
    const ChannelElement element = ElementOf(channel, channelType, elementDimension);
    if (element.size == 0)
        return;
    const void* values = nullptr;
    if (!ArrayValues(array, count, element.size, kChannelNames[channel], values))
        return;
    const size_t n = values != nullptr ? size_t(count) : 0;
    switch (channel)
    {
    case kShaderChannelVertex:
        mesh->SetVertices(static_cast<const Vector3f*>(values), n);
        break;
    case kShaderChannelNormal:
        mesh->SetNormals(static_cast<const Vector3f*>(values), n);
        break;
    case kShaderChannelColor:
        if (channelType != 0)
            mesh->SetColors32(static_cast<const ColorRGBA32*>(values), n);
        else
            mesh->SetColors(static_cast<const ColorRGBA*>(values), n);
        break;
    case kShaderChannelTangent:
        mesh->SetTangents(static_cast<const Vector4f*>(values), n);
        break;
    default:
        mesh->SetUv(channel - kShaderChannelTexCoord0, static_cast<const float*>(values), dimension, n);
        break;
    }
}

ScriptingArrayPtr MeshGetAllocArrayFromChannelImpl(ScriptingObjectPtr self, int32_t channel, int32_t channelType,
                                                   int32_t dimension)
{
    Mesh* mesh = GetNative<Mesh>(self);
    if (mesh == nullptr)
        return nullptr;
    const ChannelElement element = ElementOf(channel, channelType, dimension);
    if (element.klass == nullptr)
        return nullptr;
    const int count = static_cast<int>(mesh->GetVertexCount());
    ScriptingArrayPtr array = ManagedRuntime::NewArray(element.klass, element.size, count);
    if (array != nullptr && count > 0)
    {
        void* out = ManagedRuntime::GetArrayElementAddress(array, 0, element.size);
        // A channel the mesh lacks reads as zeros.
        if (!mesh->CopyChannel(channel, element.format, out))
            std::memset(out, 0, size_t(count) * size_t(element.size));
    }
    return array;
}

bool MeshHasChannel(ScriptingObjectPtr self, int32_t channel)
{
    Mesh* mesh = GetNative<Mesh>(self);
    return mesh != nullptr && channel != -1 && mesh->GetVertexData().HasChannel(channel);
}

// The item array of a script List<T>; null for anything else.
ScriptingArrayPtr MeshExtractArrayFromList(ScriptingObjectPtr list)
{
    if (list == nullptr)
        return nullptr;
    ScriptingClassPtr klass = ManagedRuntime::GetObjectClass(list);
    if (std::strcmp(ManagedRuntime::GetClassNamespace(klass), "System.Collections.Generic") != 0 ||
        std::strncmp(ManagedRuntime::GetClassName(klass), "List`1", 6) != 0)
        return nullptr;
    ScriptingFieldPtr items = ManagedRuntime::FindField(klass, "_items");
    if (items == nullptr)
        return nullptr;
    ScriptingArrayPtr array = nullptr;
    std::memcpy(&array, reinterpret_cast<const char*>(list) + ManagedRuntime::GetFieldOffset(items), sizeof(array));
    return array;
}

ScriptingArrayPtr MeshGetIndicesImpl(ScriptingObjectPtr self, int32_t subMesh)
{
    Mesh* mesh = GetNative<Mesh>(self);
    if (mesh == nullptr)
        return nullptr;
    dynamic_array<int32_t> indices(kMemTempAlloc);
    // A negative sub-mesh compares as a huge one: out of bounds.
    mesh->GetIndices(static_cast<size_t>(static_cast<uint32_t>(subMesh)), indices);
    ScriptingArrayPtr array = ManagedRuntime::NewArray(ManagedRuntime::RequireCorlibClass("System", "Int32"),
                                                       int(sizeof(int32_t)), int(indices.size()));
    if (array != nullptr && !indices.empty())
        std::memcpy(ManagedRuntime::GetArrayElementAddress(array, 0, int(sizeof(int32_t))), indices.data(),
                    indices.size() * sizeof(int32_t));
    return array;
}

void MeshSetTrianglesImpl(ScriptingObjectPtr self, int32_t subMesh, ScriptingArrayPtr array, int32_t count,
                          bool calculateBounds)
{
    Mesh* mesh = GetNative<Mesh>(self);
    if (mesh == nullptr)
        return;
    const void* values = nullptr;
    if (!ArrayValues(array, count, int(sizeof(int32_t)), "triangles", values))
        return;
    // A null array passes a null pointer with the script's count, which the edit refuses.
    const size_t n = size_t(count);
    if (subMesh == -1)
    {
        // All triangles in one sub-mesh: the others go, but only once the triangles are known to
        // be taken, so that a refused array leaves every sub-mesh as it was.
        if (!mesh->CheckIndexValues(values, n, kPrimitiveTriangles, 0))
            return;
        mesh->SetSubMeshCount(1, true);
        subMesh = 0;
    }
    mesh->SetTriangles(static_cast<const uint32_t*>(values), n, static_cast<size_t>(static_cast<uint32_t>(subMesh)),
                       kPrimitiveTriangles, calculateBounds);
}

bool MeshGetCanAccess(ScriptingObjectPtr self)
{
    Mesh* mesh = GetNativeSelfOrArgumentNull<Mesh>(self);
    return mesh != nullptr && mesh->GetIsReadable();
}

int32_t MeshGetSubMeshCount(ScriptingObjectPtr self)
{
    Mesh* mesh = GetNativeSelfOrArgumentNull<Mesh>(self);
    return mesh != nullptr ? static_cast<int32_t>(mesh->GetSubMeshCount()) : 0;
}

void MeshClearImpl(ScriptingObjectPtr self, bool keepVertexLayout)
{
    if (Mesh* mesh = GetNativeSelfOrArgumentNull<Mesh>(self))
        mesh->Clear(keepVertexLayout);
}

void MeshRecalculateBoundsImpl(ScriptingObjectPtr self)
{
    if (Mesh* mesh = GetNativeSelfOrArgumentNull<Mesh>(self))
        mesh->RecalculateBounds();
}

void MeshPrintErrorCantAccessChannel(ScriptingObjectPtr self, int32_t channel)
{
    Mesh* mesh = GetNativeSelfOrArgumentNull<Mesh>(self);
    if (mesh == nullptr || channel < 0 || channel >= kShaderChannelCount)
        return;
    ErrorString(core::Format("Not allowed to access %s on mesh '%s' (isReadable is false; Read/Write must be "
                             "enabled in import settings)",
                             kChannelNames[channel], mesh->GetName())
                    .c_str());
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_STATIC_BINDING("VirelEngine.Mesh::Internal_Create", MeshInternalCreate),
    VIREL_BINDING("VirelEngine.Mesh::SetArrayForChannelImpl", MeshSetArrayForChannelImpl),
    VIREL_BINDING("VirelEngine.Mesh::GetAllocArrayFromChannelImpl", MeshGetAllocArrayFromChannelImpl),
    VIREL_BINDING("VirelEngine.Mesh::HasChannel", MeshHasChannel),
    VIREL_STATIC_BINDING("VirelEngine.Mesh::ExtractArrayFromList", MeshExtractArrayFromList),
    VIREL_BINDING("VirelEngine.Mesh::GetIndicesImpl", MeshGetIndicesImpl),
    VIREL_BINDING("VirelEngine.Mesh::SetTrianglesImpl", MeshSetTrianglesImpl),
    VIREL_BINDING("VirelEngine.Mesh::get_canAccess", MeshGetCanAccess),
    VIREL_BINDING("VirelEngine.Mesh::get_subMeshCount", MeshGetSubMeshCount),
    VIREL_BINDING("VirelEngine.Mesh::ClearImpl", MeshClearImpl),
    VIREL_BINDING("VirelEngine.Mesh::RecalculateBoundsImpl", MeshRecalculateBoundsImpl),
    VIREL_BINDING("VirelEngine.Mesh::PrintErrorCantAccessChannel", MeshPrintErrorCantAccessChannel),
};
} // namespace

void RegisterMeshBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
