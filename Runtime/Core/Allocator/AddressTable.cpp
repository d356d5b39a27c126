#include "Runtime/Core/Allocator/AddressTable.h"

#include "Runtime/Core/Allocator/LowLevelAllocator.h"

#include <cstring>

struct AddressTable::Level3
{
    size_t count;
    Leaf* children[32];
};

struct AddressTable::Level2
{
    size_t count;
    Level3* children[128];
};

struct AddressTable::Root
{
    size_t count;
    Level2* children[128];
};

namespace
{
typedef AddressTable::TreeIndex TreeIndex;

inline TreeIndex IndexOf(const void* address)
{
    uint64_t value = reinterpret_cast<uintptr_t>(address);
    uint32_t low = static_cast<uint32_t>(value);
    TreeIndex index;
    index.upper = static_cast<uint32_t>(value >> 32);
    index.level1 = (low >> 25) & 127;
    index.level2 = (low >> 18) & 127;
    index.level3 = (low >> 13) & 31;
    index.word = (low >> 9) & 15;
    index.bit = (low >> 4) & 31;
    return index;
}

inline bool IsAligned(const void* address)
{
    return (reinterpret_cast<uintptr_t>(address) & (AddressTable::kGranularity - 1)) == 0;
}
} // namespace

AddressTable::~AddressTable()
{
    for (size_t r = 0; r < m_RegionCount; ++r)
    {
        Root* root = m_Regions[r].root;
        for (Level2* level2 : root->children)
        {
            if (level2 == nullptr)
                continue;
            for (Level3* level3 : level2->children)
            {
                if (level3 == nullptr)
                    continue;
                for (Leaf* leaf : level3->children)
                    LowLevelAllocator::Free(leaf);
                LowLevelAllocator::Free(level3);
            }
            LowLevelAllocator::Free(level2);
        }
        LowLevelAllocator::Free(root);
    }
    LowLevelAllocator::Free(m_Regions);
    for (void* spare : m_Spares)
        LowLevelAllocator::Free(spare);
}

const size_t AddressTable::kMaxSpareBytes =
    // One spare of each level, and the path that the kept empty leaf holds linked.
    2 * (sizeof(Root) + sizeof(Level2) + sizeof(Level3) + sizeof(Leaf)) + kInitialRegionCapacity * sizeof(Region);

void* AddressTable::AllocateNode(NodeKind kind, size_t size)
{
    void* node = m_Spares[kind];
    if (node != nullptr)
    {
        // A node is only given up once it holds nothing, so a spare is all zero already.
        m_Spares[kind] = nullptr;
        m_SpareBytes -= size;
        return node;
    }
    node = LowLevelCallocate(1, size);
    if (node != nullptr)
        m_NodeBytes += size;
    return node;
}

void AddressTable::CacheLeaf(Leaf* leaf, const void* address)
{
    uintptr_t key = reinterpret_cast<uintptr_t>(address) >> kLeafShift;
    // The leaf of the first 8 KB also covers null, which is never recorded: it is not cached,
    // so that the inline paths need not test for null.
    if (key == 0)
        return;
    m_CachedLeaf = leaf;
    m_CachedLeafKey = key;
}

void AddressTable::FreeNode(NodeKind kind, void* node, size_t size)
{
    if (kind == kLeafNode && node == m_CachedLeaf)
    {
        m_CachedLeaf = nullptr;
        m_CachedLeafKey = kNoCachedLeaf;
    }
    if (m_Spares[kind] == nullptr)
    {
        m_Spares[kind] = node;
        m_SpareBytes += size;
        return;
    }
    LowLevelAllocator::Free(node);
    m_NodeBytes -= size;
}

size_t AddressTable::FindRegion(uint32_t upperBits) const
{
    size_t low = 0;
    size_t high = m_RegionCount;
    while (low < high)
    {
        size_t middle = (low + high) / 2;
        if (m_Regions[middle].upperBits < upperBits)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

AddressTable::Root* AddressTable::FindRoot(uint32_t upperBits) const
{
    // A stale index is harmless: it is checked against the count and the upper bits.
    if (m_LastRegion < m_RegionCount && m_Regions[m_LastRegion].upperBits == upperBits)
        return m_Regions[m_LastRegion].root;
    size_t index = FindRegion(upperBits);
    if (index == m_RegionCount || m_Regions[index].upperBits != upperBits)
        return nullptr;
    m_LastRegion = index;
    return m_Regions[index].root;
}

AddressTable::Root* AddressTable::GetOrCreateRoot(uint32_t upperBits)
{
    if (Root* root = FindRoot(upperBits))
        return root;

    size_t index = FindRegion(upperBits);
    if (index < m_RegionCount && m_Regions[index].upperBits == upperBits)
        return m_Regions[index].root;

    if (m_RegionCount == m_RegionCapacity)
    {
        size_t capacity = m_RegionCapacity == 0 ? kInitialRegionCapacity : m_RegionCapacity * 2;
        Region* regions = static_cast<Region*>(LowLevelAllocator::Realloc(m_Regions, capacity * sizeof(Region)));
        if (regions == nullptr)
            return nullptr;
        m_NodeBytes += (capacity - m_RegionCapacity) * sizeof(Region);
        m_Regions = regions;
        m_RegionCapacity = capacity;
    }
    Root* root = static_cast<Root*>(AllocateNode(kRootNode, sizeof(Root)));
    if (root == nullptr)
        return nullptr;
    std::memmove(m_Regions + index + 1, m_Regions + index, (m_RegionCount - index) * sizeof(Region));
    m_Regions[index].upperBits = upperBits;
    m_Regions[index].root = root;
    ++m_RegionCount;
    if (m_RegionListIsSpare)
    {
        m_RegionListIsSpare = false;
        m_SpareBytes -= m_RegionCapacity * sizeof(Region);
    }
    return root;
}

void AddressTable::RemoveRegion(size_t index)
{
    FreeNode(kRootNode, m_Regions[index].root, sizeof(Root));
    std::memmove(m_Regions + index, m_Regions + index + 1, (m_RegionCount - index - 1) * sizeof(Region));
    if (--m_RegionCount == 0)
    {
        // An empty table keeps no more than a spare list of the first size.
        if (m_RegionCapacity == kInitialRegionCapacity)
        {
            m_RegionListIsSpare = true;
            m_SpareBytes += m_RegionCapacity * sizeof(Region);
            return;
        }
        LowLevelAllocator::Free(m_Regions);
        m_NodeBytes -= m_RegionCapacity * sizeof(Region);
        m_Regions = nullptr;
        m_RegionCapacity = 0;
    }
}

void AddressTable::SetBit(Leaf* leaf, const TreeIndex& at)
{
    uint32_t mask = 1u << at.bit;
    if ((leaf->words[at.word] & mask) != 0)
        return;
    leaf->words[at.word] |= mask;
    leaf->count += 1;
    ++m_AddressCount;
    if (leaf == m_KeptLeaf)
    {
        m_KeptLeaf = nullptr;
        m_SpareBytes -= sizeof(Leaf);
    }
}

bool AddressTable::AddPlain(const void* address)
{
    if (address == nullptr || !IsAligned(address))
        return false;
    TreeIndex at = IndexOf(address);
    // The whole path usually exists: a leaf covers 8 KB of addresses.
    if (Root* root = FindRoot(at.upper))
        if (Level2* level2 = root->children[at.level1])
            if (Level3* level3 = level2->children[at.level2])
                if (Leaf* leaf = level3->children[at.level3])
                {
                    SetBit(leaf, at);
                    CacheLeaf(leaf, address);
                    return true;
                }
    if (!AddWithNewNodes(at))
        return false;
    // The new path exists now: find its leaf for the cache.
    Root* root = FindRoot(at.upper);
    CacheLeaf(root->children[at.level1]->children[at.level2]->children[at.level3], address);
    return true;
}

bool AddressTable::AddWithNewNodes(const TreeIndex& at)
{
    Root* root = GetOrCreateRoot(at.upper);
    if (root == nullptr)
        return false;

    Level2* level2 = root->children[at.level1];
    Level3* level3 = level2 != nullptr ? level2->children[at.level2] : nullptr;
    Leaf* leaf = level3 != nullptr ? level3->children[at.level3] : nullptr;
    const bool newLevel2 = level2 == nullptr;
    const bool newLevel3 = level3 == nullptr;
    const bool newLeaf = leaf == nullptr;

    // New nodes are linked in only once the whole path is had, so a failed Add leaves the
    // table as it was (and the nodes it gives back are still all zero, fit to be spares).
    if (newLevel2)
        level2 = static_cast<Level2*>(AllocateNode(kLevel2Node, sizeof(Level2)));
    if (newLevel3 && level2 != nullptr)
        level3 = static_cast<Level3*>(AllocateNode(kLevel3Node, sizeof(Level3)));
    if (newLeaf && level3 != nullptr)
        leaf = static_cast<Leaf*>(AllocateNode(kLeafNode, sizeof(Leaf)));
    if (leaf == nullptr)
    {
        if (newLevel3 && level3 != nullptr)
            FreeNode(kLevel3Node, level3, sizeof(Level3));
        if (newLevel2 && level2 != nullptr)
            FreeNode(kLevel2Node, level2, sizeof(Level2));
        if (root->count == 0)
            RemoveRegion(FindRegion(at.upper));
        return false;
    }
    root->children[at.level1] = level2;
    level2->children[at.level2] = level3;
    level3->children[at.level3] = leaf;
    level3->count += newLeaf ? 1 : 0;
    level2->count += newLevel3 ? 1 : 0;
    root->count += newLevel2 ? 1 : 0;
    SetBit(leaf, at);
    return true;
}

bool AddressTable::RemovePlain(const void* address)
{
    if (!IsAligned(address))
        return false;
    TreeIndex at = IndexOf(address);
    Root* root = FindRoot(at.upper);
    if (root == nullptr)
        return false;
    Level2* level2 = root->children[at.level1];
    if (level2 == nullptr)
        return false;
    Level3* level3 = level2->children[at.level2];
    if (level3 == nullptr)
        return false;
    Leaf* leaf = level3->children[at.level3];
    uint32_t mask = 1u << at.bit;
    if (leaf == nullptr || (leaf->words[at.word] & mask) == 0)
        return false;

    leaf->words[at.word] &= ~mask;
    --m_AddressCount;
    CacheLeaf(leaf, address);
    if (--leaf->count == 0)
        LeafEmptied(leaf, address);
    return true;
}

void AddressTable::LeafEmptied(Leaf* leaf, const void* address)
{
    // The leaf is empty. It stays linked in place, so a block allocated and freed over and over
    // does not unlink and relink its path each time; that holds for the table's last address
    // too, or an allocator whose only live block comes and goes would rebuild the whole path
    // on every allocation. Only one leaf is kept so, and it counts as a spare.
    if (m_KeptLeaf != nullptr)
        ReleaseKeptLeaf();
    if (m_AddressCount == 0 && m_RegionCapacity > kInitialRegionCapacity)
    {
        // A table that once spanned many regions gives its grown region list back when it
        // empties; keeping a path would keep the list too.
        ReleaseEmptyLeaf(IndexOf(address));
        return;
    }
    m_KeptLeaf = leaf;
    m_KeptLeafAddress = address;
    m_SpareBytes += sizeof(Leaf);
}

void AddressTable::ReleaseKeptLeaf()
{
    TreeIndex at = IndexOf(m_KeptLeafAddress);
    m_KeptLeaf = nullptr;
    m_SpareBytes -= sizeof(Leaf);
    ReleaseEmptyLeaf(at);
}

void AddressTable::ReleaseEmptyLeaf(const TreeIndex& at)
{
    Root* root = FindRoot(at.upper);
    size_t regionIndex = m_LastRegion;
    Level2* level2 = root->children[at.level1];
    Level3* level3 = level2->children[at.level2];
    Leaf* leaf = level3->children[at.level3];
    FreeNode(kLeafNode, leaf, sizeof(Leaf));
    level3->children[at.level3] = nullptr;
    if (--level3->count != 0)
        return;
    FreeNode(kLevel3Node, level3, sizeof(Level3));
    level2->children[at.level2] = nullptr;
    if (--level2->count != 0)
        return;
    FreeNode(kLevel2Node, level2, sizeof(Level2));
    root->children[at.level1] = nullptr;
    if (--root->count == 0)
        RemoveRegion(regionIndex);
}

bool AddressTable::Contains(const void* address) const
{
    if (address == nullptr || !IsAligned(address))
        return false;
    TreeIndex at = IndexOf(address);
    const Root* root = FindRoot(at.upper);
    if (root == nullptr)
        return false;
    const Level2* level2 = root->children[at.level1];
    if (level2 == nullptr)
        return false;
    const Level3* level3 = level2->children[at.level2];
    if (level3 == nullptr)
        return false;
    const Leaf* leaf = level3->children[at.level3];
    return leaf != nullptr && (leaf->words[at.word] & (1u << at.bit)) != 0;
}
