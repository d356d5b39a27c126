/*
 * Turns a Mesh into collision data for the PhysX kit, either as a live kit mesh or as a byte
 * array. CreateKitMeshFromMesh and CookMeshToBytes both take the cooking lock, change the shared
 * cooking parameters, run CookMesh into a MemoryStream and restore the parameters before
 * unlocking. CookMesh gets checked and welded triangles from ExtractCollisionMeshData, applies the
 * matrix and picks the triangle or convex cooker. It takes no lock itself, so its caller has to
 * hold it. InitializeMeshCooking must run before two threads cook, because the lock does nothing
 * while the mutex is null.
 */
#include "Runtime/Physics/MeshCooking.h"

#include "Kits/PhysX/PxCooking.h"
#include "Kits/PhysX/PxPhysics.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Player/GameObjectUtility.h"
#include "Runtime/Player/VertexWelding.h"

#include <cmath>
#include <cstring>

namespace
{
// Null before InitializeMeshCooking and after CleanupMeshCooking; CookingLock then passes straight
// through.
Mutex* s_CookingLock = nullptr;

// Supplies the type name for the unsupported-topology message; the default case keeps the %s
// argument from being null.
const char* TopologyName(int32_t topology)
{
    switch (topology)
    {
    case kPrimitiveTriangles:
        return "Triangles";
    case kPrimitiveTriangleStrip:
        return "TriangleStrip";
    case kPrimitiveQuads:
        return "Quads";
    case kPrimitiveLines:
        return "Lines";
    case kPrimitiveLineStrip:
        return "LineStrip";
    case kPrimitivePoints:
        return "Points";
    default:
        return "Unknown type";
    }
}

// Appends the mesh's description to a copy of the message and logs it with the mesh's instance id
// as context.
void LogMeshError(const Mesh& mesh, const core::string& message)
{
    core::string text = message;
    const core::string description = DescribeMeshForMessage(mesh);
    if (!description.empty())
    {
        text += " ";
        text += description;
    }
    ErrorStringObject(text.c_str(), mesh.GetInstanceID());
}

// A strip as a triangle list: degenerate triangles dropped, every other winding flipped.
void AppendStripAsTriangles(const dynamic_array<uint32_t>& strip, dynamic_array<uint32_t>& out)
{
    for (size_t i = 2; i < strip.size(); ++i)
    {
        const uint32_t a = strip[i - 2];
        const uint32_t b = strip[i - 1];
        const uint32_t c = strip[i];
        if (a == b || b == c || a == c)
            continue;
        // The parity comes from the position in the strip, not from the number of triangles kept,
        // so a dropped degenerate triangle does not upset the winding of those after it. Strip 0 1
        // 2 3 gives 0 1 2 and then 2 1 3.
        if ((i & 1) == 0)
        {
            out.push_back(a);
            out.push_back(b);
            out.push_back(c);
        }
        else
        {
            out.push_back(b);
            out.push_back(a);
            out.push_back(c);
        }
    }
}

// Holds the cooking mutex for a scope. The constructor and the destructor each read s_CookingLock,
// so the pointer must not change while an instance is alive, or lock and unlock no longer pair up.
class CookingLock
{
public:
    CookingLock()
    {
        if (s_CookingLock != nullptr)
            s_CookingLock->Lock();
    }
    ~CookingLock()
    {
        if (s_CookingLock != nullptr)
            s_CookingLock->Unlock();
    }
    // A copy would unlock the mutex a second time.
    CookingLock(const CookingLock&) = delete;
    CookingLock& operator=(const CookingLock&) = delete;
};
} // namespace

// A repeated call keeps the existing mutex, so a thread that holds it is not left with a different
// one to unlock.
void InitializeMeshCooking()
{
    if (s_CookingLock == nullptr)
        s_CookingLock = VIREL_NEW(Mutex, kMemPhysics)();
}

// No cooking may be running or waiting here: the mutex is deleted, and a CookingLock still alive
// would then find null and skip its unlock.
void CleanupMeshCooking()
{
    DeleteWithLabel(s_CookingLock, kMemPhysics);
    s_CookingLock = nullptr;
}

// Starts without storage; the first write allocates the buffer.
MemoryStream::MemoryStream(MemoryLabel label)
    : m_OwnsBuffer(true), m_Label(label), m_ReadPosition(0), m_Written(0), m_Capacity(0), m_Buffer(nullptr)
{
}

// The size goes into the capacity and the written count stays 0, which is why read() takes its end
// from the capacity for such a stream. The const_cast leads to no change of the bytes, since
// write() refuses a stream that does not own its buffer. The bytes must outlive the stream.
MemoryStream::MemoryStream(const uint8_t* bytes, uint32_t size)
    : m_OwnsBuffer(false), m_Label(kMemTempAlloc), m_ReadPosition(0), m_Written(0), m_Capacity(size),
      m_Buffer(const_cast<uint8_t*>(bytes))
{
}

MemoryStream::~MemoryStream()
{
    if (m_OwnsBuffer && m_Buffer != nullptr)
        FreeWithLabel(m_Buffer, m_Label);
}

// Appends the bytes and returns the count, or returns 0 with the contents unchanged when the
// stream is a view or would outgrow 32 bits. A growing write moves the buffer, so a pointer from
// an earlier GetData() is then stale.
physx::PxU32 MemoryStream::write(const void* source, physx::PxU32 count)
{
    if (!m_OwnsBuffer)
        return 0;
    // The sum is made in 64 bits so that it cannot wrap. With 4000 of 4096 bytes used, a write of
    // 200 reaches 4200 and grows the buffer to 8192; a first write of 10000 bytes reserves 20000.
    if (static_cast<uint64_t>(m_Written) + count >= m_Capacity)
    {
        const uint64_t grown = static_cast<uint64_t>(m_Capacity) + (count <= 4096 ? 4096u : 2ull * count);
        if (grown > 0xFFFFFFFFull)
            return 0;
        uint8_t* buffer = static_cast<uint8_t*>(AllocateWithLabel(static_cast<size_t>(grown), 16, m_Label));
        if (m_Buffer != nullptr)
        {
            std::memcpy(buffer, m_Buffer, m_Written);
            FreeWithLabel(m_Buffer, m_Label);
        }
        m_Buffer = buffer;
        m_Capacity = static_cast<uint32_t>(grown);
    }
    std::memcpy(m_Buffer + m_Written, source, count);
    m_Written += count;
    return count;
}

physx::PxU32 MemoryStream::read(void* destination, physx::PxU32 count)
{
    // An owned stream holds what was written; one over given bytes holds all of them.
    const uint32_t end = m_OwnsBuffer ? m_Written : m_Capacity;
    if (m_ReadPosition >= end)
        return 0;
    // Written as a subtraction so that nothing overflows; the check above keeps it positive. With
    // 10 bytes held and the position at 8, a request for 4 returns 2.
    if (count > end - m_ReadPosition)
        count = end - m_ReadPosition;
    std::memcpy(destination, m_Buffer + m_ReadPosition, count);
    m_ReadPosition += count;
    return count;
}

core::string DescribeMeshForMessage(const Mesh& mesh)
{
    Object* owner = Object::IDToPointer(mesh.GetOwnerInstanceID());
    // An owner id that finds no object leaves the path part empty instead of failing.
    const core::string path = owner != nullptr ? GetHierarchyPathMessage(owner) : core::string(kMemTempAlloc);
    const core::string asset("Mesh asset path \"\"", kMemTempAlloc);
    core::string name("Mesh name \"", kMemTempAlloc);
    name += mesh.GetName();
    name += "\"";
    return JoinWithSeparator(JoinWithSeparator(path, ", ", asset), " ", name);
}

// Fills the outputs with one triangle list over all submeshes, then welds it. Every check comes
// before the welding, and on false the outputs may be partly filled and must not be used.
bool ExtractCollisionMeshData(const Mesh& mesh, dynamic_array<Vector3f>& positions, dynamic_array<uint32_t>& indices,
                              dynamic_array<uint32_t>& remap)
{
    const size_t n = mesh.GetVertexCount();
    if (!mesh.HasVertexData())
    {
        LogMeshError(mesh, core::string("CollisionMeshData couldn't be created because the mesh has been marked as "
                                        "non-accessible.",
                                        kMemTempAlloc));
        return false;
    }
    // A mesh without vertices fails without a message, unlike the other failures here.
    if (n == 0)
        return false;
    positions.resize_uninitialized(n);
    mesh.ExtractPositions(positions.data());
    for (size_t i = 0; i < n; ++i)
    {
        const Vector3f& v = positions[i];
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
        {
            LogMeshError(mesh, FormatString("Failed extracting collision mesh because vertex at index %i contains a "
                                            "non-finite value (%f, %f, %f).",
                                            static_cast<int>(i), v.x, v.y, v.z));
            return false;
        }
    }
    // The list is cleared once and then appended to by each submesh, so all submeshes end up in
    // one collision mesh.
    indices.clear();
    dynamic_array<uint32_t> subMeshIndices(kMemTempAlloc);
    for (size_t s = 0; s < mesh.GetSubMeshCount(); ++s)
    {
        if (!mesh.GetSubMeshIndices(s, subMeshIndices))
        {
            LogMeshError(
                mesh, FormatString("Failed getting triangles. Submesh %u has no indices.", static_cast<unsigned>(s)));
            return false;
        }
        const int32_t topology = mesh.GetSubMesh(s).topology;
        if (topology == kPrimitiveTriangles)
        {
            for (uint32_t index : subMeshIndices)
                indices.push_back(index);
        }
        else if (topology == kPrimitiveTriangleStrip)
            AppendStripAsTriangles(subMeshIndices, indices);
        else
        {
            core::string message = FormatString(
                "Failed to extract collision data: Submesh %u uses unsupported primitive type \"%s\". Please use "
                "either \"%s\" or \"%s\".",
                static_cast<unsigned>(s), TopologyName(topology), "TriangleStrip", "Triangles");
            if (topology == kPrimitiveQuads)
                message += " Please make sure you have unchecked \"Keep Quads\" on your model's Import Settings.";
            LogMeshError(mesh, message);
            return false;
        }
    }
    // Checked after the strips are expanded, so a single pass covers both topologies before the
    // welding uses the indices.
    for (uint32_t index : indices)
    {
        if (index >= n)
        {
            LogMeshError(mesh, FormatString("Failed to extract collision data: index %u is beyond the vertex count %u.",
                                            index, static_cast<unsigned>(n)));
            return false;
        }
    }
    WeldVertices(positions, indices, remap);
    return true;
}

// Expects the caller to hold the cooking lock and to have set the cooking parameters, the skin
// width among them. A convex cooking failure is logged here, a triangle one is only returned.
bool CookMesh(const Mesh& mesh, bool convex, bool inflate, const Matrix3x3f& matrix, uint32_t transformType,
              physx::PxOutputStream& stream)
{
    physx::PxCooking* cooking = GetPhysicsCooking();
    if (cooking == nullptr)
        return false;
    dynamic_array<Vector3f> positions(kMemTempAlloc);
    dynamic_array<uint32_t> indices(kMemTempAlloc);
    dynamic_array<uint32_t> remap(kMemTempAlloc);
    if (!ExtractCollisionMeshData(mesh, positions, indices, remap))
        return false;
    // A zero type means the matrix is not applied at all, whatever it holds.
    if (transformType != 0)
    {
        for (Vector3f& p : positions)
            p = matrix.MultiplyVector3(p);
    }
    if (!convex)
    {
        physx::PxTriangleMeshDesc desc;
        desc.points.count = static_cast<physx::PxU32>(positions.size());
        desc.points.stride = sizeof(Vector3f);
        desc.points.data = positions.data();
        desc.triangles.count = static_cast<physx::PxU32>(indices.size() / 3);
        desc.triangles.stride = 3 * sizeof(uint32_t);
        desc.triangles.data = indices.data();
        // Mirroring turns every triangle's winding around, so the kit is told to flip the normals
        // back outward.
        desc.flags = (transformType & 0x4u) != 0 ? physx::PxMeshFlag::eFLIPNORMALS : 0;
        return cooking->cookTriangleMesh(desc, stream);
    }
    physx::PxConvexMeshDesc desc;
    desc.points.count = static_cast<physx::PxU32>(positions.size());
    desc.points.stride = sizeof(Vector3f);
    desc.points.data = positions.data();
    // The hull is computed from the points alone, so the triangle list is not passed on.
    desc.flags = physx::PxConvexFlag::eCOMPUTE_CONVEX | (inflate ? physx::PxConvexFlag::eINFLATE_CONVEX : 0);
    desc.vertexLimit = 256;
    if (cooking->cookConvexMesh(desc, stream))
        return true;
    ErrorStringObject(FormatString("Failed to create Convex Mesh from source mesh \"%s\". Source mesh is likely have "
                                   "too many smooth surface regions. Please reduce the surface smoothness of the "
                                   "source mesh. Alternatively turn on Inflate Mesh and increase the Skin Width "
                                   "sufficiently for this mesh.",
                                   mesh.GetName())
                          .c_str(),
                      mesh.GetInstanceID());
    return false;
}

// The result's real type follows from convex, so ReleaseKitMesh must later be given the same
// value.
void* CreateKitMeshFromMesh(const Mesh& mesh, bool convex, bool inflate, const Matrix3x3f& matrix,
                            uint32_t transformType, float skinWidth)
{
    physx::PxCooking* cooking = GetPhysicsCooking();
    physx::PxPhysics* physics = GetPhysicsKit();
    if (cooking == nullptr || physics == nullptr)
        return nullptr;
    MemoryStream stream(kMemTempAlloc);
    // Nothing returns from inside this block, so the saved parameters are put back whether the
    // cooking works or not. The kit mesh is created after the lock is released, as that no longer
    // uses the cooking object.
    bool cooked;
    {
        CookingLock lock;
        const physx::PxCookingParams saved = cooking->getParams();
        physx::PxCookingParams params = saved;
        params.skinWidth = skinWidth;
        cooking->setParams(params);
        cooked = CookMesh(mesh, convex, inflate, matrix, transformType, stream);
        cooking->setParams(saved);
    }
    if (!cooked)
        return nullptr;
    stream.Rewind();
    if (convex)
        return physics->createConvexMesh(stream);
    return physics->createTriangleMesh(stream);
}

bool CookMeshToBytes(const Mesh& mesh, bool convex, bool inflate, bool otherByteOrder, dynamic_array<uint8_t>& out)
{
    // Cleared before the first return, so a failure never leaves old bytes behind.
    out.clear();
    physx::PxCooking* cooking = GetPhysicsCooking();
    if (cooking == nullptr)
        return false;
    MemoryStream stream(kMemTempAlloc);
    bool cooked;
    {
        CookingLock lock;
        const physx::PxCookingParams saved = cooking->getParams();
        physx::PxCookingParams params = saved;
        // The target platform sets the byte order of the cooked data. The skin width is not
        // changed, so the cooking object's current one applies.
        params.targetPlatform = otherByteOrder ? physx::PxPlatform::ePLAYSTATION3 : physx::PxPlatform::ePC;
        cooking->setParams(params);
        Matrix3x3f identity;
        identity.SetIdentity();
        cooked = CookMesh(mesh, convex, inflate, identity, 0, stream);
        cooking->setParams(saved);
    }
    // Copies the written size and not the capacity, which is usually larger.
    if (cooked)
        out.assign(stream.GetData(), stream.GetData() + stream.GetWrittenSize());
    return cooked;
}

// Casts back to the exact type that was created; a convex value differing from the one at creation
// would call release through the wrong type.
void ReleaseKitMesh(void* kitMesh, bool convex)
{
    if (kitMesh == nullptr)
        return;
    if (convex)
        static_cast<physx::PxConvexMesh*>(kitMesh)->release();
    else
        static_cast<physx::PxTriangleMesh*>(kitMesh)->release();
}
