#pragma once
// Pages of scratch memory that their owner releases all at once. Any thread may take a page
// (the page index is an atomic counter); ReleaseAll and the destructor are called by the
// owner once no other thread uses the pages. Pages come from the allocator's label with
// 64-byte alignment. Beyond kMaxPages pages, or when the label cannot serve, AllocatePage
// logs an error and returns null.

#include "Runtime/Core/Allocator/MemoryLabels.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class PageAllocator
{
public:
    static constexpr int kMaxPages = 8192;
    static constexpr size_t kPageAlignment = 64;
    static constexpr size_t kDefaultPageSize = 0x8000;

    PageAllocator(const char* name, MemoryLabel label);
    ~PageAllocator();
    PageAllocator(const PageAllocator&) = delete;
    PageAllocator& operator=(const PageAllocator&) = delete;

    void* AllocatePage(size_t size);
    void ReleaseAll();

    int GetPageCount() const;
    const char* GetName() const { return m_Name; }
    MemoryLabel GetLabel() const { return m_Label; }

private:
    MemoryLabel m_Label;
    const char* m_Name;
    void* m_Pages[kMaxPages];
    std::atomic<int32_t> m_PageCount;
};

// A cursor over the current page: items are carved from data + used; when an item does not
// fit, the caller starts a new page (the rest of the old one is abandoned until ReleaseAll).
// A page that cannot be had leaves data null and capacity 0.
struct PageScratchBuffer
{
    void* data = nullptr;
    uint32_t used = 0;
    uint32_t capacity = 0;
    PageAllocator* allocator = nullptr;

    PageScratchBuffer() = default;
    // Starts on a page of PageAllocator::kDefaultPageSize bytes.
    explicit PageScratchBuffer(PageAllocator& pageAllocator);

    void StartNewPage(uint32_t size);
};
