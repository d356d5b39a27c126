// Edits one mesh through the script internal calls of VirelEngine.Mesh, as scripts make them,
// with arbitrary arrays (floats, integers, bytes or none, of any length), any count, channel,
// channel type, dimension and sub-mesh; between them engine code changes the sub-mesh count and
// sets 16-bit indices as the UI canvas does. The input is a stream of operations, each a byte
// and its arguments. After every operation the indices of every sub-mesh lie below the vertex
// count and every sub-mesh lies inside the index buffer, and an operation that logged an error
// left the mesh as it was. Any break of that is a finding.

#include "Kits/ozmirt/OzmirtInternalCall.h"
#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Mesh.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "artifacts/generated/common/runtime/BindingsLibrary.h"
#include "fuzz/FuzzSupport.h"

#include <cstring>
#include <vector>

namespace
{
typedef OzmirtObject* Ref;
typedef OzmirtArray* Array;

struct Calls
{
    ozmirt::InternalCallFunction<void(Ref)> create;
    ozmirt::InternalCallFunction<void(Ref, int32_t, int32_t, int32_t, Array, int32_t)> setChannel;
    ozmirt::InternalCallFunction<Array(Ref, int32_t, int32_t, int32_t)> getChannel;
    ozmirt::InternalCallFunction<bool(Ref, int32_t)> hasChannel;
    ozmirt::InternalCallFunction<Array(Ref)> extract;
    ozmirt::InternalCallFunction<Array(Ref, int32_t)> getIndices;
    ozmirt::InternalCallFunction<void(Ref, int32_t, Array, int32_t, bool)> setTriangles;
    ozmirt::InternalCallFunction<bool(Ref)> canAccess;
    ozmirt::InternalCallFunction<int32_t(Ref)> subMeshCount;
    ozmirt::InternalCallFunction<void(Ref, bool)> clear;
    ozmirt::InternalCallFunction<void(Ref)> recalculateBounds;
    ozmirt::InternalCallFunction<void(Ref, int32_t)> printCantAccess;
} s_Calls;

Ref s_Managed = nullptr;
Mesh* s_Mesh = nullptr;
int s_Errors = 0;

bool CountErrors(int, const char*, va_list)
{
    ++s_Errors;
    return false;
}

template <typename F> void Resolve(F& slot, const char* signature)
{
    slot = F(ozmirt_resolve_internal_call(signature));
    FuzzCheck(bool(slot));
}

// The input, read front to back; past its end every read is zero.
struct Reader
{
    const uint8_t* data;
    size_t size;

    bool More() const { return size != 0; }
    uint8_t Byte()
    {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }
    int32_t Int()
    {
        int32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= int32_t(uint32_t(Byte()) << (8 * i));
        return value;
    }
    // Mostly small values, sometimes any.
    int32_t SmallInt()
    {
        const uint8_t kind = Byte();
        return kind < 200 ? int32_t(kind % 16) - 2 : Int();
    }
};

// A script array: none, or floats, integers or bytes of a length from the input, filled from it.
Array MakeArray(Reader& in, int32_t& length)
{
    static OzmirtClass* const kElements[] = {ozmirt_class_from_name(ozmirt_get_corlib(), "System", "Single"),
                                             ozmirt_class_from_name(ozmirt_get_corlib(), "System", "Int32"),
                                             ozmirt_class_from_name(ozmirt_get_corlib(), "System", "Byte")};
    const uint8_t kind = in.Byte() % 4;
    length = 0;
    if (kind == 3)
        return nullptr;
    const uint8_t sizeByte = in.Byte();
    length = sizeByte < 250 ? sizeByte % 40 : int32_t(in.Byte()) * 64;
    Array array = ozmirt_array_new(kElements[kind], uint32_t(length));
    FuzzCheck(array != nullptr);
    const int elementSize = kind == 2 ? 1 : 4;
    uint8_t* bytes = static_cast<uint8_t*>(ozmirt_array_addr(array, elementSize, 0));
    const size_t total = size_t(length) * size_t(elementSize);
    // Integer arrays hold small indices more often than not, so that triangles are taken too.
    for (size_t i = 0; i < total; ++i)
        bytes[i] = kind == 1 && i % 4 != 0 ? 0 : in.Byte();
    return array;
}

// What a refused edit must leave as it was.
struct MeshState
{
    std::vector<uint8_t> vertexBytes, indexBytes;
    std::vector<SubMesh> subMeshes;
    uint32_t vertexCount = 0, channels = 0;
    AABB bounds = AABB::zero;

    static MeshState Of(const Mesh& mesh)
    {
        MeshState state;
        const SharedMeshContents& contents = mesh.GetContents();
        const uint8_t* data = contents.vertexData.GetDataPtr();
        if (data != nullptr)
            state.vertexBytes.assign(data, data + contents.vertexData.GetDataSize());
        state.indexBytes.assign(contents.indexBuffer.begin(), contents.indexBuffer.end());
        state.subMeshes.assign(contents.subMeshes.begin(), contents.subMeshes.end());
        state.vertexCount = contents.vertexData.GetVertexCount();
        state.channels = contents.vertexData.GetChannelMask();
        state.bounds = mesh.GetBounds();
        return state;
    }
    bool operator==(const MeshState& o) const
    {
        return vertexBytes == o.vertexBytes && indexBytes == o.indexBytes && vertexCount == o.vertexCount &&
               channels == o.channels && subMeshes.size() == o.subMeshes.size() &&
               (subMeshes.empty() ||
                std::memcmp(subMeshes.data(), o.subMeshes.data(), subMeshes.size() * sizeof(SubMesh)) == 0) &&
               std::memcmp(&bounds, &o.bounds, sizeof(AABB)) == 0;
    }
};

void CheckMesh(const Mesh& mesh)
{
    const SharedMeshContents& contents = mesh.GetContents();
    const size_t vertexCount = contents.vertexData.GetVertexCount();
    const size_t bytes = contents.indexBuffer.size();
    for (const SubMesh& subMesh : contents.subMeshes)
    {
        FuzzCheck(subMesh.indexCount == 0 || uint64_t(subMesh.firstByte) + uint64_t(subMesh.indexCount) * 2 <= bytes);
        if (subMesh.indexCount == 0)
            continue;
        const uint16_t* indices = contents.GetIndices() + subMesh.firstByte / 2;
        for (uint32_t i = 0; i < subMesh.indexCount; ++i)
            FuzzCheck(indices[i] < vertexCount);
    }
}

void RunOperation(Reader& in)
{
    const uint8_t op = in.Byte() % 12;
    int32_t length = 0;
    switch (op)
    {
    case 0:
    {
        const int32_t channel = in.SmallInt(), type = in.Byte() % 3, dimension = in.SmallInt();
        Array array = MakeArray(in, length);
        const int32_t count = in.Byte() < 200 ? length / 3 : in.SmallInt();
        s_Calls.setChannel(s_Managed, channel, type, dimension, array, count);
        break;
    }
    case 1:
    {
        const int32_t channel = in.SmallInt(), type = in.Byte() % 3, dimension = in.SmallInt();
        Array array = s_Calls.getChannel(s_Managed, channel, type, dimension);
        // A channel read gives one value a vertex, or nothing.
        FuzzCheck(array == nullptr || ozmirt_array_length(array) == uint32_t(s_Mesh->GetVertexCount()));
        break;
    }
    case 2:
        s_Calls.hasChannel(s_Managed, in.SmallInt());
        break;
    case 3:
        s_Calls.getIndices(s_Managed, in.SmallInt());
        break;
    case 4:
    {
        const int32_t subMesh = in.SmallInt();
        Array array = MakeArray(in, length);
        const int32_t count = in.Byte() < 200 ? length : in.SmallInt();
        s_Calls.setTriangles(s_Managed, subMesh, array, count, (in.Byte() & 1) != 0);
        break;
    }
    case 5:
        s_Calls.subMeshCount(s_Managed);
        break;
    case 6:
        s_Calls.clear(s_Managed, (in.Byte() & 1) != 0);
        break;
    case 7:
        s_Calls.recalculateBounds(s_Managed);
        break;
    case 8:
        s_Calls.printCantAccess(s_Managed, in.SmallInt());
        break;
    case 9:
        s_Calls.extract(in.Byte() & 1 ? s_Managed : nullptr);
        break;
    case 10:
        // Engine code: more or fewer sub-meshes.
        s_Mesh->SetSubMeshCount(in.Byte() % 6, (in.Byte() & 1) != 0);
        break;
    default:
    {
        // Engine code: 16-bit indices, as the UI canvas sets them.
        std::vector<uint16_t> indices(in.Byte() % 24);
        for (uint16_t& index : indices)
            index = uint16_t(in.Byte() | (in.Byte() < 16 ? in.Byte() << 8 : 0));
        s_Mesh->SetIndices(indices.empty() ? nullptr : indices.data(), indices.size(), size_t(in.SmallInt()),
                           in.Byte() & 1 ? kPrimitiveTriangles : kPrimitiveLines, Mesh::kIndices16Bit);
        break;
    }
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngineWithClasses(argc, argv, {&RegisterObjectModelClasses, &RegisterMeshClasses});
    FuzzCheck(ozmirt_is_running() || ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr));
    RegisterAllInternalCalls();
    SetConsoleHook(&CountErrors);
    Resolve(s_Calls.create, "VirelEngine.Mesh::Internal_Create(VirelEngine.Mesh)");
    Resolve(s_Calls.setChannel, "VirelEngine.Mesh::SetArrayForChannelImpl(VirelEngine.Mesh/InternalShaderChannel,"
                                "VirelEngine.Mesh/InternalVertexChannelType,System.Int32,System.Array,System.Int32)");
    Resolve(s_Calls.getChannel, "VirelEngine.Mesh::GetAllocArrayFromChannelImpl(VirelEngine.Mesh/"
                                "InternalShaderChannel,VirelEngine.Mesh/InternalVertexChannelType,System.Int32)");
    Resolve(s_Calls.hasChannel, "VirelEngine.Mesh::HasChannel(VirelEngine.Mesh/InternalShaderChannel)");
    Resolve(s_Calls.extract, "VirelEngine.Mesh::ExtractArrayFromList(System.Object)");
    Resolve(s_Calls.getIndices, "VirelEngine.Mesh::GetIndicesImpl(System.Int32)");
    Resolve(s_Calls.setTriangles,
            "VirelEngine.Mesh::SetTrianglesImpl(System.Int32,System.Array,System.Int32,System.Boolean)");
    Resolve(s_Calls.canAccess, "VirelEngine.Mesh::get_canAccess()");
    Resolve(s_Calls.subMeshCount, "VirelEngine.Mesh::get_subMeshCount()");
    Resolve(s_Calls.clear, "VirelEngine.Mesh::ClearImpl(System.Boolean)");
    Resolve(s_Calls.recalculateBounds, "VirelEngine.Mesh::RecalculateBoundsImpl()");
    Resolve(s_Calls.printCantAccess,
            "VirelEngine.Mesh::PrintErrorCantAccessChannel(VirelEngine.Mesh/InternalShaderChannel)");
    FuzzCheck(VirelEngine::Mesh::s_Class != nullptr);
    s_Managed = ozmirt_object_new(VirelEngine::Mesh::s_Class);
    // Kept alive for the whole run: the collector does not see this static.
    ozmirt_gchandle_new(s_Managed, true);
    s_Calls.create(s_Managed);
    s_Mesh = static_cast<Mesh*>(ManagedRuntime::GetCachedPtr(s_Managed));
    FuzzCheck(s_Mesh != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every input starts from an empty mesh with one empty sub-mesh.
    s_Mesh->Clear(false);
    Reader in{data, size};
    for (int operations = 0; in.More() && operations < 64; ++operations)
    {
        const MeshState before = MeshState::Of(*s_Mesh);
        s_Errors = 0;
        RunOperation(in);
        CheckMesh(*s_Mesh);
        FuzzCheck(s_Errors == 0 || before == MeshState::Of(*s_Mesh));
        FuzzCheck(s_Calls.subMeshCount(s_Managed) == int32_t(s_Mesh->GetSubMeshCount()));
        FuzzCheck(s_Calls.canAccess(s_Managed));
    }
    return 0;
}
