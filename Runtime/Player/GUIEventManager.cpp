/*
 * Keeps one event queue behind a file-local pointer that the registered create and destroy
 * callbacks set and reset. Producers append at the back of a deque, and readers either take the
 * front or address a record by its distance from it.
 */
#include "Runtime/Player/GUIEventManager.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"

namespace
{
GUIEventManager* s_GUIEventManager = nullptr;

void CreateGUIEventManager(void*)
{
    // A repeated call keeps the existing queue together with its pending events.
    if (s_GUIEventManager == nullptr)
        s_GUIEventManager = VIREL_NEW(GUIEventManager, kMemInput)();
}

void DestroyGUIEventManager(void*)
{
    VIREL_DELETE(s_GUIEventManager, kMemInput);
    // Cleared so that the getter returns null from here on and a later create call allocates
    // afresh.
    s_GUIEventManager = nullptr;
}
} // namespace

void GUIEventManager::Push(const InputEventRecord& record)
{
    m_Events.push_back(record);
}

bool GUIEventManager::PopFront(InputEventRecord& record)
{
    if (m_Events.empty())
        return false;
    // Copied out first, because pop_front destroys the record.
    record = m_Events.front();
    m_Events.pop_front();
    return true;
}

const InputEventRecord* GUIEventManager::At(int index) const
{
    return index >= 0 && index < Size() ? &m_Events[static_cast<size_t>(index)] : nullptr;
}

InputEventRecord* GUIEventManager::At(int index)
{
    // With 3 records, indices -1 and 3 both give null. A returned pointer survives Push, but
    // erasing from the middle of a deque may invalidate it.
    return index >= 0 && index < Size() ? &m_Events[static_cast<size_t>(index)] : nullptr;
}

void GUIEventManager::Erase(int index)
{
    if (index >= 0 && index < Size())
        m_Events.erase(m_Events.begin() + index);
}

const InputEventRecord* GUIEventManager::FindLastForDisplay(int32_t display) const
{
    for (auto it = m_Events.rbegin(); it != m_Events.rend(); ++it)
    {
        if (it->displayIndex == display)
            return &*it;
    }
    return nullptr;
}

void GUIEventManager::Clear()
{
    m_Events.clear();
}

GUIEventManager* GetGUIEventManager()
{
    return s_GUIEventManager;
}

void RegisterGUIEventManagerRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreateGUIEventManager, &DestroyGUIEventManager, 0);
}
