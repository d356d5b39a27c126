#pragma once
// An exact record of the block addresses an allocator handed out, at 16-byte granularity,
// so that ownership tests never touch the memory they ask about. Addresses are grouped in
// regions by their upper 32 bits; the list of regions grows as new ones appear, so any
// address can be recorded. Inside a region a four-level tree of bit sets holds the
// addresses; nodes are created on demand and freed as soon as they hold nothing.
// Not thread-safe: the owning allocator serialises every call with its own lock. Memory for
// the nodes comes straight from the platform heap; Add reports a failure to get it by
// returning false (nothing is recorded then).

#include <cstddef>
#include <cstdint>

class AddressTable
{
public:
    static constexpr size_t kGranularity = 16;

    AddressTable() = default;
    ~AddressTable();
    AddressTable(const AddressTable&) = delete;
    AddressTable& operator=(const AddressTable&) = delete;

    // Records the address; false when it is not 16-byte aligned or node memory ran out.
    // Inline for the usual case, an address in the leaf that the table touched last (a leaf
    // covers 8 KB, and an allocator's next block is mostly near its last one); anything else
    // takes AddPlain.
    bool Add(const void* address)
    {
        const uintptr_t value = reinterpret_cast<uintptr_t>(address);
        if (__builtin_expect((value >> kLeafShift) != m_CachedLeafKey || (value & (kGranularity - 1)) != 0, false))
            return AddPlain(address);
        Leaf* leaf = m_CachedLeaf;
        uint32_t& word = leaf->words[(value >> 9) & 15];
        const uint32_t mask = 1u << ((value >> 4) & 31);
        if ((word & mask) != 0)
            return true;
        word |= mask;
        ++m_AddressCount;
        if (leaf->count++ == 0 && leaf == m_KeptLeaf)
        {
            m_KeptLeaf = nullptr;
            m_SpareBytes -= sizeof(Leaf);
        }
        return true;
    }
    // Forgets the address; false when it was not recorded. Inline for the same case as Add.
    bool Remove(const void* address)
    {
        const uintptr_t value = reinterpret_cast<uintptr_t>(address);
        if (__builtin_expect((value >> kLeafShift) != m_CachedLeafKey || (value & (kGranularity - 1)) != 0, false))
            return RemovePlain(address);
        Leaf* leaf = m_CachedLeaf;
        uint32_t& word = leaf->words[(value >> 9) & 15];
        const uint32_t mask = 1u << ((value >> 4) & 31);
        if ((word & mask) == 0)
            return false;
        word &= ~mask;
        --m_AddressCount;
        if (--leaf->count == 0)
            LeafEmptied(leaf, address);
        return true;
    }
    // The same as Add and Remove, walking the tree from the region list every time.
    bool AddPlain(const void* address);
    bool RemovePlain(const void* address);
    bool Contains(const void* address) const;

    // Bytes held by the region list and the tree nodes (allocator bookkeeping), including the
    // spare nodes kept for reuse.
    size_t GetNodeBytes() const { return m_NodeBytes; }
    // Bytes of the spare nodes: at most one node of each level is kept when it empties, and
    // the last leaf to empty stays linked (also when it held the table's last address), so a
    // block allocated and freed over and over does not create and free its path each time.
    // kMaxSpareBytes bounds what the table holds beyond its addresses' own nodes (the kept
    // leaf's path included); an empty table holds nothing else, so all its bytes are spare.
    size_t GetSpareBytes() const { return m_AddressCount == 0 ? m_NodeBytes : m_SpareBytes; }
    static const size_t kMaxSpareBytes;
    size_t GetRegionCount() const { return m_RegionCount; }
    size_t GetAddressCount() const { return m_AddressCount; }

    // Where an address sits in the tree.
    struct TreeIndex
    {
        uint32_t upper;
        unsigned level1, level2, level3, word, bit;
    };

private:
    // Inside a region (the low 32 bits of an address): bits 25-31 pick the root's child, 18-24
    // the second level's, 13-17 the third level's, 9-12 a word of the leaf and 4-8 its bit.
    struct Leaf
    {
        size_t count; // set bits
        uint32_t words[16];
    };
    // An address shifted by this names its leaf (region and path together).
    static constexpr unsigned kLeafShift = 13;
    static constexpr uintptr_t kNoCachedLeaf = ~uintptr_t(0);
    struct Level3;
    struct Level2;
    struct Root;
    struct Region
    {
        uint32_t upperBits;
        Root* root;
    };

    // Index of the region with these upper bits, or the index where it would be inserted.
    size_t FindRegion(uint32_t upperBits) const;
    // The root of the region with these upper bits, or null. Remembers the region it found:
    // a process's blocks come from very few regions, so the next call rarely searches.
    Root* FindRoot(uint32_t upperBits) const;
    Root* GetOrCreateRoot(uint32_t upperBits);
    void RemoveRegion(size_t index);
    bool AddWithNewNodes(const TreeIndex& at);
    void SetBit(Leaf* leaf, const TreeIndex& at);
    // Unlinks an empty leaf and every node above it that it leaves empty.
    void ReleaseEmptyLeaf(const TreeIndex& at);
    void ReleaseKeptLeaf();
    // The leaf holding the address lost its last one: it becomes the kept leaf.
    void LeafEmptied(Leaf* leaf, const void* address);
    void CacheLeaf(Leaf* leaf, const void* address);
    enum NodeKind
    {
        kRootNode,
        kLevel2Node,
        kLevel3Node,
        kLeafNode,
        kNodeKindCount
    };
    static constexpr size_t kInitialRegionCapacity = 4;
    void* AllocateNode(NodeKind kind, size_t size);
    void FreeNode(NodeKind kind, void* node, size_t size);

    Region* m_Regions = nullptr;
    size_t m_RegionCount = 0;
    size_t m_RegionCapacity = 0;
    mutable size_t m_LastRegion = 0;
    size_t m_NodeBytes = 0;
    size_t m_SpareBytes = 0;
    bool m_RegionListIsSpare = false;
    size_t m_AddressCount = 0;
    void* m_Spares[kNodeKindCount] = {};
    // An empty leaf left linked in place (see Remove), and an address it covers.
    Leaf* m_KeptLeaf = nullptr;
    const void* m_KeptLeafAddress = nullptr;
    // The leaf found last and the key (address >> kLeafShift) it covers; any leaf that is
    // unlinked stops being cached first.
    Leaf* m_CachedLeaf = nullptr;
    uintptr_t m_CachedLeafKey = kNoCachedLeaf;
};
