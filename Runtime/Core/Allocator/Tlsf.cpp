/*
 * Manages one caller-supplied region as a heap whose free blocks sit in lists sorted by size, with
 * two levels of bitmaps that lead to a fitting list without a search. The Control record lies at
 * the start of the region, followed by blocks laid end to end and a zero-sized sentinel.
 * Allocation takes a block from a list, returns the surplus and marks the rest used; freeing joins
 * the block with free neighbours and lists the result, so no two free blocks stay adjacent. No
 * locks are taken, so callers must serialize calls on one pool.
 */
#include "Runtime/Core/Allocator/Tlsf.h"

#include "Runtime/Core/Log/LogAssert.h"

#include <cstdint>
#include <cstring>

static_assert(sizeof(void*) == 8 && sizeof(size_t) == 8, "the pool layout assumes 64-bit pointers and sizes");

namespace
{
// Second-level lists per first-level class, as a power of two.
constexpr int kSlIndexCountLog2 = 5;
constexpr int kAlignSizeLog2 = 3;
constexpr size_t kAlignSize = size_t(1) << kAlignSizeLog2;
// Blocks up to 4 GB.
constexpr int kFlIndexMax = 32;
constexpr int kSlIndexCount = 1 << kSlIndexCountLog2;
constexpr int kFlIndexShift = kSlIndexCountLog2 + kAlignSizeLog2;
constexpr int kFlIndexCount = kFlIndexMax - kFlIndexShift + 1;
// Sizes below this all map to first-level class 0, split linearly in 8-byte steps.
constexpr size_t kSmallBlockSize = size_t(1) << kFlIndexShift;

static_assert(kFlIndexCount == 25, "25 first-level classes");
static_assert(kSmallBlockSize / kSlIndexCount == kAlignSize, "class 0 steps by the size alignment");

// Size bits kept in the low bits of the size word, which block sizes (multiples of 8) leave free.
constexpr size_t kBlockFreeBit = 1;
// Says whether the physical predecessor is free, so it has to change together with that block's
// own free bit. Only while it is set may prevPhysBlock be read.
constexpr size_t kBlockPrevFreeBit = 2;

// The previous-physical-block pointer lives in the last word of the previous block and is
// valid only while that block is free. The free-list links live in the block's own payload
// and are valid only while the block is free.
struct BlockHeader
{
    BlockHeader* prevPhysBlock;
    size_t size;
    BlockHeader* nextFree;
    BlockHeader* prevFree;
};

// A used block costs only its size word; the payload starts right after it.
constexpr size_t kBlockHeaderOverhead = sizeof(size_t);
constexpr size_t kBlockStartOffset = offsetof(BlockHeader, size) + sizeof(size_t);
// A free block must hold its links (and the successor's back pointer).
constexpr size_t kBlockSizeMin = sizeof(BlockHeader) - sizeof(BlockHeader*);
constexpr size_t kBlockSizeMax = size_t(1) << kFlIndexMax;
// The first block's header word and the zero-sized sentinel at the end of the pool.
constexpr size_t kPoolOverhead = 2 * kBlockHeaderOverhead;
// Aligned allocation skips a leading gap only when it can become a free block of its own.
constexpr size_t kGapMinimum = sizeof(BlockHeader);

// Bit i of flBitmap is set exactly while slBitmap[i] is not 0, and bit j of slBitmap[i] exactly
// while blocks[i][j] holds a block. SearchSuitableBlock picks lists by these bits alone, so they
// must change with the lists.
struct Control
{
    // Every empty list points at this block rather than at null.
    BlockHeader blockNull;
    uint32_t flBitmap;
    uint32_t slBitmap[kFlIndexCount];
    BlockHeader* blocks[kFlIndexCount][kSlIndexCount];
};

static_assert(kBlockSizeMin == 24, "minimum block size");
static_assert(sizeof(Control) + kPoolOverhead + kBlockSizeMin == 6576, "smallest pool");

inline int HighestBit(size_t value)
{
    return 63 - __builtin_clzll(value);
}
inline int LowestBit(uint32_t value)
{
    return __builtin_ctz(value);
}

inline size_t AlignUp(size_t value, size_t alignment)
{
    return (value + (alignment - 1)) & ~(alignment - 1);
}
inline size_t AlignDown(size_t value, size_t alignment)
{
    return value - (value & (alignment - 1));
}
inline char* AlignPointer(char* pointer, size_t alignment)
{
    uintptr_t value = reinterpret_cast<uintptr_t>(pointer);
    return pointer + (AlignUp(value, alignment) - value);
}

inline size_t BlockSize(const BlockHeader* block)
{
    return block->size & ~(kBlockFreeBit | kBlockPrevFreeBit);
}
inline void SetBlockSize(BlockHeader* block, size_t size)
{
    block->size = size | (block->size & (kBlockFreeBit | kBlockPrevFreeBit));
}
inline bool IsLast(const BlockHeader* block)
{
    return BlockSize(block) == 0;
}
inline bool IsFree(const BlockHeader* block)
{
    return (block->size & kBlockFreeBit) != 0;
}
inline void SetFree(BlockHeader* block)
{
    block->size |= kBlockFreeBit;
}
inline void SetUsed(BlockHeader* block)
{
    block->size &= ~kBlockFreeBit;
}
inline bool IsPrevFree(const BlockHeader* block)
{
    return (block->size & kBlockPrevFreeBit) != 0;
}
inline void SetPrevFree(BlockHeader* block)
{
    block->size |= kBlockPrevFreeBit;
}
inline void SetPrevUsed(BlockHeader* block)
{
    block->size &= ~kBlockPrevFreeBit;
}

inline BlockHeader* BlockFromPointer(const void* pointer)
{
    return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(pointer)) - kBlockStartOffset);
}
inline void* BlockToPointer(BlockHeader* block)
{
    return reinterpret_cast<char*>(block) + kBlockStartOffset;
}
inline BlockHeader* OffsetToBlock(void* pointer, ptrdiff_t offset)
{
    return reinterpret_cast<BlockHeader*>(static_cast<char*>(pointer) + offset);
}

// Neighbouring headers overlap: the next header begins in the last word of this block's payload.
// With size 40 and the header at h, the payload runs from h + 16 to h + 56 and the next header is
// at h + 48, so its size word sits right after the payload. The sentinel has no next block.
inline BlockHeader* BlockNext(BlockHeader* block)
{
    return OffsetToBlock(BlockToPointer(block), ptrdiff_t(BlockSize(block)) - ptrdiff_t(kBlockHeaderOverhead));
}

// Writes into the last 8 bytes of this block's payload, so it may only be used when those bytes
// hold no user data.
inline BlockHeader* BlockLinkNext(BlockHeader* block)
{
    BlockHeader* next = BlockNext(block);
    next->prevPhysBlock = block;
    return next;
}

// Both records of the state change here: the block's own bit, and the successor's prev-free bit
// with its back pointer. The block is not put in a list.
inline void MarkAsFree(BlockHeader* block)
{
    BlockHeader* next = BlockLinkNext(block);
    SetPrevFree(next);
    SetFree(block);
}

inline void MarkAsUsed(BlockHeader* block)
{
    BlockHeader* next = BlockNext(block);
    SetPrevUsed(next);
    SetUsed(block);
}

// Rounds a request to the block granularity; 0 for a request no block can hold.
inline size_t AdjustRequestSize(size_t size, size_t alignment)
{
    if (size == 0 || size >= kBlockSizeMax)
        return 0;
    size_t aligned = AlignUp(size, alignment);
    // A request of 1 byte becomes 24 and one of 25 becomes 32. The minimum lets the block hold its
    // links once it is freed.
    return aligned < kBlockSizeMin ? kBlockSizeMin : aligned;
}

// The first level comes from the highest set bit and the second from the 5 bits below it. For 1000
// the highest bit is 9: 1000 >> 4 is 62, and clearing the leading bit leaves sl 30, with fl 9 - 7
// = 2. That list holds sizes 992 to 1007.
inline void MappingInsert(size_t size, int* fl, int* sl)
{
    if (size < kSmallBlockSize)
    {
        *fl = 0;
        *sl = int(size / (kSmallBlockSize / kSlIndexCount));
    }
    else
    {
        int highest = HighestBit(size);
        *sl = int(size >> (highest - kSlIndexCountLog2)) ^ kSlIndexCount;
        *fl = highest - (kFlIndexShift - 1);
    }
}

// Rounds the size up to the next list boundary first, so that any block of the list found
// is large enough ("good fit" rather than searching inside a list).
inline void MappingSearch(size_t size, int* fl, int* sl)
{
    // A search for 1000 adds 15 and starts at list 31 of class 2, whose sizes begin at 1008,
    // because list 30 may hold a block of 992. Below 256 each list holds a single size, so no
    // rounding is needed.
    if (size >= kSmallBlockSize)
        size += (size_t(1) << (HighestBit(size) - kSlIndexCountLog2)) - 1;
    MappingInsert(size, fl, sl);
}

// Looks for the first non-empty list at or above sl in the class, then for the lowest list of the
// next class that has any. fl and sl are updated to the list found, which RemoveFreeBlock needs.
BlockHeader* SearchSuitableBlock(Control* control, int* fl, int* sl)
{
    // Rounding up in MappingSearch can carry a size just under 4 GB into class 25, which does not
    // exist.
    if (*fl >= kFlIndexCount)
        return nullptr;
    uint32_t slMap = control->slBitmap[*fl] & (~0u << *sl);
    if (slMap == 0)
    {
        if (*fl + 1 >= kFlIndexCount)
            return nullptr;
        uint32_t flMap = control->flBitmap & (~0u << (*fl + 1));
        if (flMap == 0)
            return nullptr;
        *fl = LowestBit(flMap);
        slMap = control->slBitmap[*fl];
    }
    *sl = LowestBit(slMap);
    return control->blocks[*fl][*sl];
}

// fl and sl must name the list the block is in. blockNull stands in for missing neighbours, so the
// link writes need no null tests; its own links may be overwritten this way and mean nothing.
void RemoveFreeBlock(Control* control, BlockHeader* block, int fl, int sl)
{
    BlockHeader* prev = block->prevFree;
    BlockHeader* next = block->nextFree;
    next->prevFree = prev;
    prev->nextFree = next;
    if (control->blocks[fl][sl] == block)
    {
        control->blocks[fl][sl] = next;
        if (next == &control->blockNull)
        {
            control->slBitmap[fl] &= ~(1u << sl);
            if (control->slBitmap[fl] == 0)
                control->flBitmap &= ~(1u << fl);
        }
    }
}

void InsertFreeBlock(Control* control, BlockHeader* block, int fl, int sl)
{
    BlockHeader* current = control->blocks[fl][sl];
    block->nextFree = current;
    block->prevFree = &control->blockNull;
    current->prevFree = block;
    control->blocks[fl][sl] = block;
    control->flBitmap |= 1u << fl;
    control->slBitmap[fl] |= 1u << sl;
}

// Finds the list from the block's current size, so it must run before that size changes.
void BlockRemove(Control* control, BlockHeader* block)
{
    int fl, sl;
    MappingInsert(BlockSize(block), &fl, &sl);
    RemoveFreeBlock(control, block, fl, sl);
}

void BlockInsert(Control* control, BlockHeader* block)
{
    int fl, sl;
    MappingInsert(BlockSize(block), &fl, &sl);
    InsertFreeBlock(control, block, fl, sl);
}

// A split leaves a remainder only when it can be a block of its own, header included.
inline bool BlockCanSplit(const BlockHeader* block, size_t size)
{
    return BlockSize(block) >= sizeof(BlockHeader) + size;
}

// Cuts the block after size bytes; the remainder is returned marked free.
BlockHeader* BlockSplit(BlockHeader* block, size_t size)
{
    // Splitting 200 bytes at 104 leaves 200 - 104 - 8 = 88 for the remainder, whose size word
    // takes the other 8. The caller has to set the remainder's prev-free bit, which depends on the
    // state of the front part, and to list whichever part goes back to the pool.
    BlockHeader* remaining = OffsetToBlock(BlockToPointer(block), ptrdiff_t(size) - ptrdiff_t(kBlockHeaderOverhead));
    size_t remainingSize = BlockSize(block) - (size + kBlockHeaderOverhead);
    remaining->size = remainingSize; // flags set below
    SetBlockSize(block, size);
    MarkAsFree(remaining);
    return remaining;
}

// The size word of the absorbed block becomes payload, hence the extra 8 bytes. The added amount
// is a multiple of 8, so prev keeps its flags, and the block after the pair gets a back pointer to
// prev. The absorbed block must already be out of its list.
BlockHeader* BlockAbsorb(BlockHeader* prev, BlockHeader* block)
{
    prev->size += BlockSize(block) + kBlockHeaderOverhead;
    BlockLinkNext(prev);
    return prev;
}

BlockHeader* BlockMergePrev(Control* control, BlockHeader* block)
{
    // The back pointer is valid only under this bit; otherwise that word is user data of the
    // predecessor.
    if (IsPrevFree(block))
    {
        BlockHeader* prev = block->prevPhysBlock;
        BlockRemove(control, prev);
        block = BlockAbsorb(prev, block);
    }
    return block;
}

// Also works on a used block, as the growing realloc needs. The sentinel is marked used, so a
// merge cannot run past the pool's end.
BlockHeader* BlockMergeNext(Control* control, BlockHeader* block)
{
    BlockHeader* next = BlockNext(block);
    if (IsFree(next))
    {
        BlockRemove(control, next);
        block = BlockAbsorb(block, next);
    }
    return block;
}

// Returns the tail of a free block to the pool.
void BlockTrimFree(Control* control, BlockHeader* block, size_t size)
{
    if (BlockCanSplit(block, size))
    {
        // The block stays marked free here, so the remainder needs its back pointer and prev-free
        // bit until MarkAsUsed clears the bit.
        BlockHeader* remaining = BlockSplit(block, size);
        BlockLinkNext(block);
        SetPrevFree(remaining);
        BlockInsert(control, remaining);
    }
}

// Returns the tail of a used block to the pool, merged with a free successor.
void BlockTrimUsed(Control* control, BlockHeader* block, size_t size)
{
    if (BlockCanSplit(block, size))
    {
        BlockHeader* remaining = BlockSplit(block, size);
        // The kept block is in use, unlike in BlockTrimFree. The remainder may now touch a free
        // block, so the two are joined before listing.
        SetPrevUsed(remaining);
        remaining = BlockMergeNext(control, remaining);
        BlockInsert(control, remaining);
    }
}

// Returns a leading gap of a free block to the pool; the block after the gap is returned.
BlockHeader* BlockTrimFreeLeading(Control* control, BlockHeader* block, size_t size)
{
    BlockHeader* remaining = block;
    if (BlockCanSplit(block, size))
    {
        // The leading block's payload is the gap less 8 bytes, which the size word of the next
        // block takes. For a gap of 48 the first block keeps 40, and the payload of the second
        // starts exactly 48 bytes on.
        remaining = BlockSplit(block, size - kBlockHeaderOverhead);
        SetPrevFree(remaining);
        BlockLinkNext(block);
        BlockInsert(control, block);
    }
    return remaining;
}

BlockHeader* BlockLocateFree(Control* control, size_t size)
{
    if (size == 0)
        return nullptr;
    int fl, sl;
    MappingSearch(size, &fl, &sl);
    BlockHeader* block = SearchSuitableBlock(control, &fl, &sl);
    if (block == nullptr || block == &control->blockNull)
        return nullptr;
    RemoveFreeBlock(control, block, fl, sl);
    return block;
}

// Trimming comes before MarkAsUsed because that clears the prev-free bit of whichever block then
// follows. Null passes through, so tlsf_malloc need not test for failure.
void* BlockPrepareUsed(Control* control, BlockHeader* block, size_t size)
{
    if (block == nullptr)
        return nullptr;
    BlockTrimFree(control, block, size);
    MarkAsUsed(block);
    return BlockToPointer(block);
}

void ControlConstruct(Control* control)
{
    control->blockNull.prevPhysBlock = nullptr;
    control->blockNull.size = 0;
    control->blockNull.nextFree = &control->blockNull;
    control->blockNull.prevFree = &control->blockNull;
    control->flBitmap = 0;
    for (int i = 0; i < kFlIndexCount; ++i)
    {
        control->slBitmap[i] = 0;
        for (int j = 0; j < kSlIndexCount; ++j)
            control->blocks[i][j] = &control->blockNull;
    }
}

// bytes must be at least tlsf_pool_bytes_min(), or the subtraction wraps. 6576 bytes give the
// smallest block, 24.
inline size_t PoolBytesFor(size_t bytes)
{
    return AlignDown(bytes - sizeof(Control) - kPoolOverhead, kAlignSize);
}

// Header address range of the pool created over [memory, memory + bytes).
struct PoolBounds
{
    uintptr_t firstBlock;
    uintptr_t sentinel;
    uintptr_t end;
};

// Recomputes the layout made by tlsf_create_with_pool, so memory and bytes must be the same values
// as there.
inline PoolBounds GetPoolBounds(const void* memory, size_t bytes)
{
    uintptr_t pool = reinterpret_cast<uintptr_t>(memory) + sizeof(Control);
    PoolBounds bounds;
    bounds.firstBlock = pool - kBlockHeaderOverhead;
    bounds.sentinel = bounds.firstBlock + kBlockHeaderOverhead + PoolBytesFor(bytes);
    bounds.end = reinterpret_cast<uintptr_t>(memory) + bytes;
    return bounds;
}

struct FaultCounter
{
    int count = 0;
    const char* first = nullptr;

    void Insist(bool condition, const char* fault)
    {
        if (condition)
            return;
        if (count++ == 0)
            first = fault;
    }
};
} // namespace

size_t tlsf_size()
{
    return sizeof(Control);
}
size_t tlsf_pool_overhead()
{
    return kPoolOverhead;
}
size_t tlsf_alloc_overhead()
{
    return kBlockHeaderOverhead;
}
size_t tlsf_block_size_min()
{
    return kBlockSizeMin;
}
size_t tlsf_block_size_max()
{
    return kBlockSizeMax;
}
size_t tlsf_pool_bytes_min()
{
    return sizeof(Control) + kPoolOverhead + kBlockSizeMin;
}

tlsf_t tlsf_create_with_pool(void* memory, size_t bytes)
{
    if (memory == nullptr || (reinterpret_cast<uintptr_t>(memory) & (kAlignSize - 1)) != 0)
    {
        PrintConsole("tlsf_create: Memory must be aligned to %d bytes.\n", int(kAlignSize));
        return nullptr;
    }
    if (bytes < tlsf_pool_bytes_min())
    {
        PrintConsole("tlsf_create: Pool size must be at least %d bytes.\n", int(tlsf_pool_bytes_min()));
        return nullptr;
    }
    size_t poolBytes = PoolBytesFor(bytes);
    if (poolBytes > kBlockSizeMax)
    {
        PrintConsole("tlsf_create: Pool size must be at most %llu bytes.\n",
                     (unsigned long long)(kBlockSizeMax + sizeof(Control) + kPoolOverhead));
        return nullptr;
    }

    // The handle is the region's own address and the lists hold absolute pointers, so the memory
    // must stay in place while the pool is used.
    Control* control = static_cast<Control*>(memory);
    ControlConstruct(control);

    // The first block's back pointer would sit before the pool; it is never used because the
    // block is marked as having a used predecessor.
    char* pool = static_cast<char*>(memory) + sizeof(Control);
    BlockHeader* block = OffsetToBlock(pool, -ptrdiff_t(kBlockHeaderOverhead));
    block->size = poolBytes;
    SetFree(block);
    SetPrevUsed(block);
    BlockInsert(control, block);

    // A zero-sized used sentinel stops merges and walks at the end of the pool.
    BlockHeader* sentinel = BlockLinkNext(block);
    sentinel->size = 0;
    SetUsed(sentinel);
    SetPrevFree(sentinel);
    return control;
}

pool_t tlsf_get_pool(tlsf_t tlsf)
{
    return tlsf == nullptr ? nullptr : static_cast<char*>(tlsf) + sizeof(Control);
}

void* tlsf_malloc(tlsf_t tlsf, size_t size)
{
    Control* control = static_cast<Control*>(tlsf);
    size_t adjusted = AdjustRequestSize(size, kAlignSize);
    BlockHeader* block = BlockLocateFree(control, adjusted);
    return BlockPrepareUsed(control, block, adjusted);
}

void* tlsf_memalign(tlsf_t tlsf, size_t alignment, size_t size)
{
    if (alignment <= kAlignSize)
        return tlsf_malloc(tlsf, size);
    if ((alignment & (alignment - 1)) != 0 || alignment >= kBlockSizeMax)
        return nullptr;

    Control* control = static_cast<Control*>(tlsf);
    size_t adjusted = AdjustRequestSize(size, kAlignSize);
    if (adjusted == 0)
        return nullptr;
    // Room for the block, the worst alignment slack and a gap big enough to be a free block.
    size_t sizeWithGap = AdjustRequestSize(adjusted + alignment + kGapMinimum, alignment);
    // For 100 bytes at alignment 64, adjusted is 104 and the sum 104 + 64 + 32 = 200 rounds up to
    // 256.
    BlockHeader* block = BlockLocateFree(control, sizeWithGap);
    if (block == nullptr)
        return nullptr;

    char* pointer = static_cast<char*>(BlockToPointer(block));
    char* aligned = AlignPointer(pointer, alignment);
    size_t gap = size_t(aligned - pointer);
    if (gap != 0 && gap < kGapMinimum)
    {
        // Too small to stand alone: move on to an alignment boundary that leaves a big enough gap.
        size_t gapRemain = kGapMinimum - gap;
        // With alignment 64 and a payload at 0x1030, the first boundary 0x1040 leaves a gap of 16;
        // moving on by 64 to 0x1080 makes it 80. With alignment 16 a gap of 8 needs 24 more, which
        // rounds up to 32 and gives 40.
        size_t offset = gapRemain > alignment ? gapRemain : alignment;
        aligned = AlignPointer(aligned + offset, alignment);
        gap = size_t(aligned - pointer);
    }
    if (gap != 0)
        block = BlockTrimFreeLeading(control, block, gap);
    return BlockPrepareUsed(control, block, adjusted);
}

// The pointer is not checked, so it must be a live one from this pool. Marking comes before the
// merges: it sets the successor's prev-free bit, which stays right when the block is absorbed into
// its predecessor.
void tlsf_free(tlsf_t tlsf, void* pointer)
{
    if (pointer == nullptr)
        return;
    Control* control = static_cast<Control*>(tlsf);
    BlockHeader* block = BlockFromPointer(pointer);
    MarkAsFree(block);
    block = BlockMergePrev(control, block);
    block = BlockMergeNext(control, block);
    BlockInsert(control, block);
}

// Size 0 frees the block and a null pointer allocates. When no memory can be found the result is
// null and the old block stays live and unchanged.
void* tlsf_realloc_aligned(tlsf_t tlsf, void* pointer, size_t alignment, size_t size)
{
    if (pointer != nullptr && size == 0)
    {
        tlsf_free(tlsf, pointer);
        return nullptr;
    }
    if (pointer == nullptr)
        return tlsf_memalign(tlsf, alignment, size);

    Control* control = static_cast<Control*>(tlsf);
    BlockHeader* block = BlockFromPointer(pointer);
    BlockHeader* next = BlockNext(block);
    size_t currentSize = BlockSize(block);
    // The free neighbour brings its size word along: 40 bytes next to a free 24 make 72, so a
    // request for 70, adjusted to 72, still grows in place.
    size_t combined = currentSize + BlockSize(next) + kBlockHeaderOverhead;
    size_t adjusted = AdjustRequestSize(size, kAlignSize);
    if (adjusted == 0)
        return nullptr;

    bool alignedInPlace = alignment <= kAlignSize || (reinterpret_cast<uintptr_t>(pointer) & (alignment - 1)) == 0;
    if (!alignedInPlace || (adjusted > currentSize && (!IsFree(next) || adjusted > combined)))
    {
        void* moved = tlsf_memalign(tlsf, alignment, size);
        if (moved != nullptr)
        {
            std::memcpy(moved, pointer, currentSize < size ? currentSize : size);
            tlsf_free(tlsf, pointer);
        }
        return moved;
    }

    if (adjusted > currentSize)
    {
        BlockMergeNext(control, block);
        // The absorbed block was free, so the block after it still has its prev-free bit set; this
        // clears it. The merge wrote its back pointer in the absorbed part, past the user's data.
        MarkAsUsed(block);
    }
    // Shrinking 200 bytes to 104 returns 88, while 104 to 80 keeps the whole block because 104 is
    // below 32 + 80.
    BlockTrimUsed(control, block, adjusted);
    return pointer;
}

void* tlsf_realloc(tlsf_t tlsf, void* pointer, size_t size)
{
    return tlsf_realloc_aligned(tlsf, pointer, kAlignSize, size);
}

size_t tlsf_block_size(const void* pointer)
{
    return pointer == nullptr ? 0 : BlockSize(BlockFromPointer(pointer));
}

// Judges by the header words alone: a plausible size, the free bit clear and a successor that
// agrees. The range tests come before the header reads, so a pointer from elsewhere is refused
// without reading near it.
bool tlsf_is_used_block(const void* memory, size_t bytes, const void* pointer)
{
    if (memory == nullptr || pointer == nullptr || bytes < tlsf_pool_bytes_min())
        return false;
    PoolBounds bounds = GetPoolBounds(memory, bytes);
    uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
    if ((address & (kAlignSize - 1)) != 0)
        return false;
    uintptr_t header = address - kBlockStartOffset;
    if (address < bounds.firstBlock + kBlockStartOffset || header >= bounds.sentinel)
        return false;
    const BlockHeader* block = reinterpret_cast<const BlockHeader*>(header);
    size_t size = BlockSize(block);
    if (IsFree(block) || size < kBlockSizeMin || (size & (kAlignSize - 1)) != 0)
        return false;
    if (size > bounds.sentinel - header - kBlockHeaderOverhead)
        return false;
    const BlockHeader* next = reinterpret_cast<const BlockHeader*>(header + kBlockHeaderOverhead + size);
    return !IsPrevFree(next);
}

// Returns the number of faults, 0 for a consistent pool, and through firstFault the text of the
// first one or null. It goes through the free lists, then through the blocks in address order, and
// changes nothing; bytes must be the size given at creation.
int tlsf_check(tlsf_t tlsf, size_t bytes, const char** firstFault)
{
    FaultCounter faults;
    if (tlsf == nullptr || bytes < tlsf_pool_bytes_min())
    {
        faults.Insist(false, "pool missing or smaller than the minimum");
        if (firstFault != nullptr)
            *firstFault = faults.first;
        return faults.count;
    }
    Control* control = static_cast<Control*>(tlsf);
    PoolBounds bounds = GetPoolBounds(tlsf, bytes);

    // Free lists: every listed block is free, coalesced, in the list its size maps to.
    size_t budget = bytes / kBlockSizeMin + 1;
    for (int i = 0; i < kFlIndexCount; ++i)
    {
        for (int j = 0; j < kSlIndexCount; ++j)
        {
            bool flMap = (control->flBitmap & (1u << i)) != 0;
            uint32_t slList = control->slBitmap[i];
            bool slMap = (slList & (1u << j)) != 0;
            BlockHeader* block = control->blocks[i][j];

            if (!flMap)
                faults.Insist(!slMap, "second-level map must be empty when the first-level bit is clear");
            if (!slMap)
            {
                faults.Insist(block == &control->blockNull, "list must be empty when its bit is clear");
                continue;
            }
            faults.Insist(slList != 0, "no free blocks in second-level map");
            faults.Insist(block != &control->blockNull, "list must not be empty when its bit is set");

            while (block != &control->blockNull)
            {
                uintptr_t header = reinterpret_cast<uintptr_t>(block);
                // The range is tested before the block's size is read, since a damaged link may
                // point elsewhere. The budget exceeds the number of blocks the pool can hold, so a
                // list that loops back on itself runs it out and is reported.
                if (budget-- == 0 || header < bounds.firstBlock || header >= bounds.sentinel ||
                    (header & (kAlignSize - 1)) != 0 ||
                    BlockSize(block) > bounds.sentinel - header - kBlockHeaderOverhead)
                {
                    faults.Insist(false, "free list leads outside the pool");
                    break;
                }
                BlockHeader* next = BlockNext(block);
                faults.Insist(IsFree(block), "listed block is not marked free");
                faults.Insist(!IsPrevFree(block), "listed block should have coalesced with its predecessor");
                faults.Insist(!IsFree(next), "listed block should have coalesced with its successor");
                faults.Insist(IsPrevFree(next), "successor of a free block is not marked prev-free");
                faults.Insist(BlockSize(block) >= kBlockSizeMin, "free block below the minimum size");
                int fl, sl;
                MappingInsert(BlockSize(block), &fl, &sl);
                faults.Insist(fl == i && sl == j, "free block is in the wrong list");
                block = block->nextFree;
            }
        }
    }

    // Physical chain: blocks tile the pool up to the sentinel with consistent neighbour bits.
    uintptr_t header = bounds.firstBlock;
    bool prevFree = false;
    for (;;)
    {
        const BlockHeader* block = reinterpret_cast<const BlockHeader*>(header);
        if (header == bounds.sentinel)
        {
            faults.Insist(IsLast(block) && !IsFree(block), "pool does not end in its sentinel");
            faults.Insist(IsPrevFree(block) == prevFree, "sentinel's prev-free bit is wrong");
            break;
        }
        size_t size = BlockSize(block);
        if (size < kBlockSizeMin || size > bounds.sentinel - header - kBlockHeaderOverhead)
        {
            faults.Insist(false, "block size runs outside the pool");
            break;
        }
        faults.Insist(IsPrevFree(block) == prevFree, "prev-free bit disagrees with the predecessor");
        faults.Insist(!(prevFree && IsFree(block)), "two adjacent free blocks");
        uintptr_t nextHeader = header + kBlockHeaderOverhead + size;
        if (IsFree(block))
            faults.Insist(reinterpret_cast<const BlockHeader*>(nextHeader)->prevPhysBlock == block,
                          "successor's back pointer does not name the free block");
        prevFree = IsFree(block);
        header = nextHeader;
    }

    if (firstFault != nullptr)
        *firstFault = faults.first;
    return faults.count;
}

// pool is the value from tlsf_get_pool, not the handle. The next block is found from this block's
// size after the walker returns, so the walker must not free or resize blocks.
void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void* user)
{
    if (pool == nullptr || walker == nullptr)
        return;
    BlockHeader* block = OffsetToBlock(pool, -ptrdiff_t(kBlockHeaderOverhead));
    while (block != nullptr && !IsLast(block))
    {
        walker(BlockToPointer(block), BlockSize(block), !IsFree(block), user);
        block = BlockNext(block);
    }
}
