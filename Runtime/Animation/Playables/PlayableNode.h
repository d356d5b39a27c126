#pragma once
// The handle node of a playable, graph or output, as handles see it, and the check every
// playable binding makes of a handle it is given. A handle names a node and the node's version
// when the handle was made; when the object dies its node's target is cleared, its version bumped
// and the node goes back to its free list, never freed while the engine runs, so an old handle
// reads a version mismatch, never freed memory.
//
// Main thread. CheckPlayableArgument raises managed exceptions and so may only run inside an
// internal call.

#include "Runtime/Core/Threads/AtomicOps.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstdint>

// The first word is the free list's link while the node is on it.
struct PlayableNode : AtomicNode
{
    // 0 is never a live node's version: default handles carry it.
    uint32_t m_Version;
    // The live object (a Playable, PlayableGraph or PlayableOutput), or null.
    void* m_Target;
};

// The handle's layout is the managed PlayableHandle's: the node pointer, then the version.
struct PlayableHandle
{
    PlayableNode* m_Node;
    uint32_t m_Version;
};

// Whether the handle names a live object.
inline bool IsPlayableHandleValid(const PlayableHandle& handle)
{
    return handle.m_Node != nullptr && handle.m_Node->m_Version == handle.m_Version;
}

// The object of a valid handle, else null.
template <typename T> inline T* GetPlayableHandleTarget(const PlayableHandle& handle)
{
    return IsPlayableHandleValid(handle) ? static_cast<T*>(handle.m_Node->m_Target) : nullptr;
}

// True for a usable handle (or a handle without a node when allowNull). Otherwise raises:
// ArgumentException for a default handle (version 0), ArgumentNullException for a handle
// without a node, InvalidOperationException for a node deleted since; and returns false.
bool CheckPlayableArgument(const PlayableHandle& handle, bool allowNull);
