#include "Runtime/Meshes/Mesh.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/Messages.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <cstring>

MessageDescriptor kDidModifyMesh("OnDidModifyMesh", kMessageNoOptions);
MessageDescriptor kDidModifyMeshDelete("OnDidModifyMeshDelete", kMessageNoOptions);

namespace
{
const MeshCollisionHooks* s_CollisionHooks = nullptr;

uint32_t IndexSize(int32_t format)
{
    return format == kMeshIndexFormat32 ? 4u : 2u;
}

uint32_t ReadIndex(const uint8_t* at, uint32_t size)
{
    if (size == 2)
    {
        uint16_t v16;
        std::memcpy(&v16, at, 2);
        return v16;
    }
    uint32_t v32;
    std::memcpy(&v32, at, 4);
    return v32;
}

void WriteIndex(uint8_t* at, uint32_t value, uint32_t size)
{
    if (size == 2)
    {
        const uint16_t v16 = static_cast<uint16_t>(value);
        std::memcpy(at, &v16, 2);
    }
    else
        std::memcpy(at, &value, 4);
}
} // namespace

void SetMeshCollisionHooks(const MeshCollisionHooks* hooks)
{
    s_CollisionHooks = hooks;
}

const MeshCollisionHooks* GetMeshCollisionHooks()
{
    return s_CollisionHooks;
}

void* MeshCollisionCache::GetTriangleMesh(Mesh& mesh)
{
    if (m_TriangleMesh == nullptr && s_CollisionHooks != nullptr)
        m_TriangleMesh = s_CollisionHooks->cook(mesh, false);
    return m_TriangleMesh;
}

void* MeshCollisionCache::GetConvexMesh(Mesh& mesh)
{
    if (m_ConvexMesh == nullptr && s_CollisionHooks != nullptr)
        m_ConvexMesh = s_CollisionHooks->cook(mesh, true);
    return m_ConvexMesh;
}

void MeshCollisionCache::PrebakeFromUsageFlags(Mesh& mesh)
{
    const int32_t flags = mesh.GetMeshUsageFlags();
    if ((flags & kMeshUsagePrebakeTriangles) != 0)
        GetTriangleMesh(mesh);
    if ((flags & kMeshUsagePrebakeConvex) != 0)
        GetConvexMesh(mesh);
}

void MeshCollisionCache::MarkModified()
{
    if (m_ConvexMesh != nullptr || m_TriangleMesh != nullptr)
        m_Modified = true;
}

void MeshCollisionCache::Adopt(void* kitMesh, bool convex)
{
    void*& slot = convex ? m_ConvexMesh : m_TriangleMesh;
    if (slot != nullptr && s_CollisionHooks != nullptr)
        s_CollisionHooks->release(slot, convex);
    slot = kitMesh;
}

void MeshCollisionCache::Release()
{
    if (s_CollisionHooks != nullptr)
    {
        if (m_ConvexMesh != nullptr)
            s_CollisionHooks->release(m_ConvexMesh, true);
        if (m_TriangleMesh != nullptr)
            s_CollisionHooks->release(m_TriangleMesh, false);
    }
    m_ConvexMesh = nullptr;
    m_TriangleMesh = nullptr;
}

void MeshUserNode::Unlink()
{
    if (prev == nullptr)
        return;
    prev->next = next;
    next->prev = prev;
    prev = nullptr;
    next = nullptr;
}

VIREL_IMPLEMENT_OBJECT_CLASS(Mesh, "", Mesh::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(Mesh)

Mesh::Mesh(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_SubMeshes(label), m_IndexBuffer(label), m_Vertices(label), m_BakedConvex(label),
      m_BakedTriangles(label), m_IndexFormat(kMeshIndexFormat16), m_MeshUsageFlags(0), m_OwnerInstanceID(0),
      m_IsReadable(true), m_KeepVertices(true)
{
    m_Users.prev = &m_Users;
    m_Users.next = &m_Users;
    m_Users.owner = this;
}

Mesh::~Mesh()
{
    m_CollisionCache.Release();
    while (m_Users.next != &m_Users)
        m_Users.next->Unlink();
}

void Mesh::InitializeClass()
{
    // Nothing to set up: the messages are registered with the class.
}

void Mesh::Reset()
{
    Super::Reset();
    m_SubMeshes.clear();
    m_IndexBuffer.clear();
    m_Vertices.clear();
    m_IndexFormat = kMeshIndexFormat16;
    m_MeshUsageFlags = 0;
    m_IsReadable = true;
    m_KeepVertices = true;
    DataChanged();
}

void Mesh::AwakeFromLoadThreaded()
{
    Super::AwakeFromLoadThreaded();
    if (s_CollisionHooks != nullptr)
    {
        if (!m_BakedConvex.empty() && m_CollisionCache.PeekConvexMesh() == nullptr)
            m_CollisionCache.Adopt(s_CollisionHooks->createFromData(m_BakedConvex.data(), m_BakedConvex.size(), true),
                                   true);
        if (!m_BakedTriangles.empty() && m_CollisionCache.PeekTriangleMesh() == nullptr)
            m_CollisionCache.Adopt(
                s_CollisionHooks->createFromData(m_BakedTriangles.data(), m_BakedTriangles.size(), false), false);
    }
    m_CollisionCache.PrebakeFromUsageFlags(*this);
}

void Mesh::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // A mesh read on the main thread had no threaded after-load.
    if ((mode & 2) == 0)
        AwakeFromLoadThreaded();
}

void Mesh::MainThreadCleanup()
{
    SendMessageToUsers(kDidModifyMeshDelete);
    while (m_Users.next != &m_Users)
        m_Users.next->Unlink();
    m_CollisionCache.Release();
    Super::MainThreadCleanup();
}

void Mesh::SetVertices(const Vector3f* positions, size_t count)
{
    m_Vertices.assign(positions, positions + count);
    m_KeepVertices = true;
    DataChanged();
}

void Mesh::SetIndexFormat(MeshIndexFormat format)
{
    if (format == m_IndexFormat)
        return;
    const uint32_t oldSize = IndexSize(m_IndexFormat);
    const uint32_t newSize = IndexSize(format);
    dynamic_array<uint8_t> converted(kMemTempAlloc);
    converted.resize_initialized(m_IndexBuffer.size() / oldSize * newSize, 0);
    for (size_t i = 0; i < m_IndexBuffer.size() / oldSize; ++i)
        WriteIndex(converted.data() + i * newSize, ReadIndex(m_IndexBuffer.data() + i * oldSize, oldSize), newSize);
    for (SubMesh& subMesh : m_SubMeshes)
        subMesh.firstByte = subMesh.firstByte / oldSize * newSize;
    m_IndexBuffer.assign(converted.begin(), converted.end());
    m_IndexFormat = format;
}

void Mesh::SetIndices(size_t subMesh, const uint32_t* indices, size_t count, MeshTopology topology)
{
    if (subMesh > m_SubMeshes.size())
    {
        ErrorStringObject("Mesh.SetIndices: the sub-mesh index is beyond the sub-mesh count", GetInstanceID());
        return;
    }
    for (size_t i = 0; i < count; ++i)
    {
        if (indices[i] > 0xFFFFu)
        {
            SetIndexFormat(kMeshIndexFormat32);
            break;
        }
    }
    // Rebuild the buffer with this sub-mesh's indices replaced.
    const uint32_t size = IndexSize(m_IndexFormat);
    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    if (subMesh == m_SubMeshes.size())
        m_SubMeshes.push_back(SubMesh());
    for (size_t s = 0; s < m_SubMeshes.size(); ++s)
    {
        SubMesh& entry = m_SubMeshes[s];
        const uint32_t first = static_cast<uint32_t>(buffer.size());
        if (s == subMesh)
        {
            for (size_t i = 0; i < count; ++i)
            {
                uint8_t bytes[4];
                WriteIndex(bytes, indices[i], size);
                for (uint32_t b = 0; b < size; ++b)
                    buffer.push_back(bytes[b]);
            }
            entry.indexCount = static_cast<uint32_t>(count);
            entry.topology = topology;
        }
        else
        {
            const uint8_t* start = m_IndexBuffer.data() + entry.firstByte;
            for (uint32_t b = 0; b < entry.indexCount * size; ++b)
                buffer.push_back(start[b]);
        }
        entry.firstByte = first;
    }
    m_IndexBuffer.assign(buffer.begin(), buffer.end());
    DataChanged();
}

void Mesh::DiscardVertexData()
{
    m_Vertices.clear();
    m_KeepVertices = false;
}

bool Mesh::GetSubMeshIndices(size_t subMesh, dynamic_array<uint32_t>& out) const
{
    out.clear();
    if (subMesh >= m_SubMeshes.size() || m_SubMeshes[subMesh].indexCount == 0)
        return false;
    const SubMesh& entry = m_SubMeshes[subMesh];
    const uint32_t size = IndexSize(m_IndexFormat);
    out.resize_uninitialized(entry.indexCount);
    const uint8_t* start = m_IndexBuffer.data() + entry.firstByte;
    for (uint32_t i = 0; i < entry.indexCount; ++i)
        out[i] = ReadIndex(start + i * size, size);
    return true;
}

uint32_t Mesh::GetPrimitiveCount() const
{
    uint32_t total = 0;
    for (const SubMesh& subMesh : m_SubMeshes)
    {
        const uint32_t n = subMesh.indexCount;
        switch (subMesh.topology)
        {
        case kPrimitiveTriangles:
            total += n / 3;
            break;
        case kPrimitiveTriangleStrip:
            total += n > 2 ? n - 2 : 0;
            break;
        case kPrimitiveQuads:
            total += n / 4 * 2;
            break;
        case kPrimitiveLines:
            total += n / 2;
            break;
        case kPrimitiveLineStrip:
            total += n > 1 ? n - 1 : 0;
            break;
        case kPrimitivePoints:
            total += n;
            break;
        default:
            break;
        }
    }
    return total;
}

void Mesh::AddUser(MeshUserNode& node)
{
    node.Unlink();
    node.next = m_Users.next;
    node.prev = &m_Users;
    m_Users.next->prev = &node;
    m_Users.next = &node;
}

void Mesh::SendMessageToUsers(const MessageDescriptor& message)
{
    // A user may unlink itself while it handles the message: walk a copy.
    dynamic_array<int32_t> users(kMemTempAlloc);
    for (MeshUserNode* node = m_Users.next; node != &m_Users; node = node->next)
        users.push_back(node->owner->GetInstanceID());
    for (int32_t id : users)
    {
        Object* object = Object::IDToPointer(id);
        if (object == nullptr || !object->IsDerivedFrom(Virel::Component::GetTypeStatic()))
            continue;
        MessageData data;
        SendMessageToComponent(*static_cast<Virel::Component*>(object), message, data);
    }
}

void Mesh::DataChanged()
{
    m_CollisionCache.MarkModified();
    SendMessageToUsers(kDidModifyMesh);
}

void Mesh::DropBrokenSubMeshes()
{
    if (m_IndexFormat != kMeshIndexFormat16 && m_IndexFormat != kMeshIndexFormat32)
    {
        ErrorStringObject(
            ("Mesh \"" + core::string(GetName()) + "\" has an unknown index format; its sub-meshes are dropped")
                .c_str(),
            GetInstanceID());
        m_IndexFormat = kMeshIndexFormat16;
        m_SubMeshes.clear();
        return;
    }
    const uint64_t size = IndexSize(m_IndexFormat);
    size_t kept = 0;
    for (size_t i = 0; i < m_SubMeshes.size(); ++i)
    {
        const SubMesh& entry = m_SubMeshes[i];
        const uint64_t end = static_cast<uint64_t>(entry.firstByte) + static_cast<uint64_t>(entry.indexCount) * size;
        if (entry.firstByte % size != 0 || end > m_IndexBuffer.size())
        {
            ErrorStringObject(
                ("Mesh \"" + core::string(GetName()) + "\" has a sub-mesh beyond its index data; it is dropped")
                    .c_str(),
                GetInstanceID());
            continue;
        }
        m_SubMeshes[kept++] = entry;
    }
    m_SubMeshes.resize_uninitialized(kept);
}

void RegisterMeshClasses(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    callbacks.initializer = &Mesh::InitializeClass;
    Mesh::RegisterClassType(registry, callbacks);
    MeshFilter::RegisterClassType(registry);
    RegisterMessage(kDidModifyMesh);
    RegisterMessage(kDidModifyMeshDelete);
}
