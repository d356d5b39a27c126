#pragma once
// GUIEventManager: the first-in first-out queue of immediate-mode GUI events. The touch
// emulation and other producers push records; the immediate-mode GUI reads and erases them
// and scripts pop them during the frame; the player loop clears what is left once per frame,
// after rendering. The queue is a runtime static, created and destroyed by the records that
// RegisterGUIEventManagerRecords adds (order 0), so GetGUIEventManager is null before the
// runtime initialisation and after its cleanup. Indices count from the front; an index
// outside the queue is ignored by Erase and reads as null from At. Main thread only.

#include "Runtime/Core/Containers/StlAllocator.h"
#include "Runtime/Player/InputEventRecord.h"

#include <deque>

class GUIEventManager
{
public:
    GUIEventManager() = default;
    GUIEventManager(const GUIEventManager&) = delete;
    GUIEventManager& operator=(const GUIEventManager&) = delete;

    // Appends a copy.
    void Push(const InputEventRecord& record);
    // Moves the front record into the argument: false, with the argument untouched, when empty.
    bool PopFront(InputEventRecord& record);
    int Size() const { return static_cast<int>(m_Events.size()); }
    const InputEventRecord* At(int index) const;
    InputEventRecord* At(int index);
    // Keeps the order of the others.
    void Erase(int index);
    // From the back, the first record of the display; null when none.
    const InputEventRecord* FindLastForDisplay(int32_t display) const;
    void Clear();

private:
    std::deque<InputEventRecord, stl_allocator<InputEventRecord, kMemInput>> m_Events;
};

GUIEventManager* GetGUIEventManager();

// Adds the queue's runtime records; called from the player library's registration.
void RegisterGUIEventManagerRecords();
