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
    bool Add(const void* address);
    // Forgets the address; false when it was not recorded.
    bool Remove(const void* address);
    bool Contains(const void* address) const;

    // Bytes held by the region list and the tree nodes (allocator bookkeeping), including the
    // spare nodes kept for reuse.
    size_t GetNodeBytes() const { return m_NodeBytes; }
    // Bytes of the spare nodes: at most one node of each level is kept when it empties, and
    // one empty leaf stays linked while the table holds other addresses, so a block allocated
    // and freed over and over does not create and free its path each time. kMaxSpareBytes
    // bounds what the table holds beyond its addresses' own nodes (the kept leaf's path
    // included); once the table is empty, only the unlinked spares remain.
    size_t GetSpareBytes() const { return m_SpareBytes; }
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
    struct Leaf;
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
    // An empty leaf left linked in place (see Remove), and where it sits.
    Leaf* m_KeptLeaf = nullptr;
    TreeIndex m_KeptLeafIndex = {};
};
