#pragma once
// The node of a playable graph as handles see it, and the check every playable binding makes
// of a handle it is given. A handle names a node and the node's version when the handle was
// made; destroying a node bumps its version and keeps its memory in the graph's pool, so an
// old handle reads a version mismatch, never freed memory.
//
// Main thread. CheckPlayableArgument raises managed exceptions and so may only run inside an
// internal call.

#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstdint>

struct PlayableNode
{
    // 0 is never a live node's version: default handles carry it.
    uint32_t m_Version;
    // The managed class of the node's playable (what scripts see as its type); may be null.
    ScriptingClassPtr m_PlayableClass;
};

// The handle's layout is the managed PlayableHandle's: the node pointer, then the version.
struct PlayableHandle
{
    PlayableNode* m_Node;
    uint32_t m_Version;
};

// Whether the handle names a live node.
inline bool IsPlayableHandleValid(const PlayableHandle& handle)
{
    return handle.m_Node != nullptr && handle.m_Node->m_Version == handle.m_Version;
}

// True for a usable handle (or a handle without a node when allowNull). Otherwise raises:
// ArgumentException for a default handle (version 0), ArgumentNullException for a handle
// without a node, InvalidOperationException for a node deleted since; and returns false.
bool CheckPlayableArgument(const PlayableHandle& handle, bool allowNull);
