/*
 * Hands out scratch pages through one atomic counter and frees them all together. Each request
 * claims a slot, fills it from the label and leaves the pointer there for ReleaseAll, which the
 * destructor also runs. A scratch buffer takes its pages from here and treats a refused page as
 * one of zero capacity.
 */
#include "Runtime/Core/Allocator/PageAllocator.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"

PageAllocator::PageAllocator(const char* name, MemoryLabel label)
    : m_Label(label), m_Name(name), m_Pages(), m_PageCount(0)
{
}

PageAllocator::~PageAllocator()
{
    ReleaseAll();
}

int PageAllocator::GetPageCount() const
{
    // Refused requests push the counter past kMaxPages for a moment, so the clamp keeps ReleaseAll
    // inside m_Pages.
    int count = m_PageCount.load();
    return count < kMaxPages ? count : kMaxPages;
}

void* PageAllocator::AllocatePage(size_t size)
{
    int index = m_PageCount.fetch_add(1);
    if (index >= kMaxPages)
    {
        // Keep the counter from creeping towards overflow while callers keep asking.
        m_PageCount.store(kMaxPages);
        core::string limit = FormatBytes(int64_t(kMaxPages) * int64_t(kDefaultPageSize));
        ErrorStringMsg("%s Page Allocator out of memory. Maximum allowed memory: %s", m_Name, limit.c_str());
        return nullptr;
    }
    void* page = AllocateWithLabel(size, kPageAlignment, m_Label, 0, __FILE__, __LINE__);
    // The fetch_add gave this index to one caller, so the slot needs no lock.
    m_Pages[index] = page;
    return page;
}

void PageAllocator::ReleaseAll()
{
    int count = GetPageCount();
    for (int i = 0; i < count; ++i)
    {
        FreeWithLabel(m_Pages[i], m_Label);
        m_Pages[i] = nullptr;
    }
    m_PageCount.store(0);
}

PageScratchBuffer::PageScratchBuffer(PageAllocator& pageAllocator) : allocator(&pageAllocator)
{
    StartNewPage(static_cast<uint32_t>(PageAllocator::kDefaultPageSize));
}

void PageScratchBuffer::StartNewPage(uint32_t size)
{
    used = 0;
    data = allocator != nullptr ? allocator->AllocatePage(size) : nullptr;
    capacity = data != nullptr ? size : 0;
}
