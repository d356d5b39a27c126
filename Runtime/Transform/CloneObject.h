#pragma once
// Object cloning: a live copy of one object (an asset, or a component without a game object) or
// of a whole game object with its descendants and all their components. Cloning a component of
// a game object copies that game object's whole tree and answers the copy of the component.
//
// A clone is made in three phases. First empty objects of the same classes are created (under the
// object-creation lock, so loading threads never meet half-registered clones) and the transform
// tree is copied structurally into hierarchy storage, each source id paired with its clone's id in
// a remap table. Then every other object's stored state goes through one in-memory stream (write
// the source, read the clone) and the clone's references are remapped: a reference to an object of
// the copied set names that object's clone, a reference to anything else is kept. Last, the clones
// get hide flags 0 and their after-load calls, with the mode of objects made at run time.
//
// Threads: main thread only. Ownership: the clones belong to the instance-id map like every
// object; the remap table is the caller's (CloneObjectWithTransform / CloneObjectAwake) and only
// lives for one cloning. Failure: a null source is logged and gives null; a class that cannot be
// created leaves a null clone in the table (id 0), its state is not copied and references to it
// from inside the copy become null; nothing is thrown.
//
// The after-load calls run in the post-load order of the object model (PostLoadOrder.h), the same
// as for a batch read from a file: class group by class group, script components last by their
// execution order. What the script bridge adds to cloning itself (a script component's clone
// takes the source's script) comes through CloneObjectHooks, installed by that layer at start-up;
// without them script components get no script here.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Serialize/RemapTransfer.h"

#include <cstdint>

class Object;
class Transform;

// One pair of the remap table: the low half the source's instance id, the high half its clone's
// (0 when the class could not be created).
struct CloneRemapEntry
{
    int32_t sourceId;
    int32_t cloneId;
};
static_assert(sizeof(CloneRemapEntry) == 8, "a remap entry is one 64-bit value");

// Construct it with kMemTempAlloc. Sorted by source id once the clones exist.
typedef dynamic_array<CloneRemapEntry> CloneRemapTable;

// Answers the clone's id for an id of the copied set (binary search of the sorted table) and any
// other id unchanged.
class RemapFunctorTempRemapTable : public GenerateIDFunctor
{
public:
    explicit RemapFunctorTempRemapTable(const CloneRemapTable& table) : m_Table(table) {}
    int32_t GenerateInstanceID(int32_t instanceId, uint32_t metaFlags) override;

private:
    const CloneRemapTable& m_Table;
};

struct CloneObjectHooks
{
    // Gives the empty clone of a script component the source's script; called under the
    // object-creation lock right after the clone is created. May be null.
    void (*copyScriptToEmptyClone)(Object& source, Object& clone);
};

// Main thread, at start-up and shutdown (null removes them). The hooks are kept by pointer.
VIREL_DECLARE_HOOK_TABLE(CloneObjectHooks);

// Clones, appends "(Clone)" to the name of the returned object and runs the after-load phase.
Object* CloneObject(Object* source);

// Clones under parent (or as a root without one) into the caller's table, renames, then places
// the clone's transform (the component's game object's transform, or the game object's own) at
// the world position and rotation; a clone whose transform is exactly a RectTransform gets its
// default after-load call first. The caller runs CloneObjectAwake with the same table afterwards.
Object* CloneObjectWithTransform(Object* source, Transform* parent, const Vector3f& position,
                                 const Quaternionf& rotation, CloneRemapTable& table);

// Creates the clones and copies their state (no renaming, no after-load); answers the clone of
// source, or null.
Object* CloneObjectImpl(Object* source, Transform* parent, CloneRemapTable& table);

// The after-load phase over every clone of the table. result becomes null when the after-load
// calls destroyed it; a transform result is looked up again on its game object, since those
// calls may have replaced the component.
void CloneObjectAwake(Object*& result, CloneRemapTable& table);
