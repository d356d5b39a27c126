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
// get hide flags 0 and their after-load calls, class group by class group (game objects, then
// transforms, then assets and components, script components last).
//
// Threads: main thread only. Ownership: the clones belong to the instance-id map like every
// object; the remap table is the caller's (CloneObjectWithTransform / CloneObjectAwake) and only
// lives for one cloning. Failure: a null source is logged and gives null; a class that cannot be
// created leaves a null clone in the table (id 0), its state is not copied and references to it
// from inside the copy become null; nothing is thrown.
//
// What the script bridge adds (a script component's clone takes the source's script; the
// execution order of scripts and of class groups) comes through CloneObjectHooks, installed by
// that layer at start-up. Without hooks, script components get no script here and every script
// component counts with execution order 0.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Serialize/RemapTransfer.h"

#include <cstdint>

class Object;
class Transform;
struct TypeRecord;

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

// The after-load groups a clone's objects are processed in, lowest first.
enum CloneAfterLoadKind : int32_t
{
    kAfterLoadKindGameManager = 0,
    kAfterLoadKindGameObject = 1,
    kAfterLoadKindTransform = 2,
    kAfterLoadKindTexture = 3,
    kAfterLoadKindShader = 4,
    kAfterLoadKindMaterial = 5,
    kAfterLoadKindOther = 7,
    kAfterLoadKindCanvas = 8,
    kAfterLoadKindRigidbody = 11,
    kAfterLoadKindComponent = 14,
    kAfterLoadKindAnimator = 15,
    kAfterLoadKindScript = 17,
    kAfterLoadKindCount = 18,
};

struct CloneObjectHooks
{
    // Gives the empty clone of a script component the source's script; called under the
    // object-creation lock right after the clone is created. May be null.
    void (*copyScriptToEmptyClone)(Object& source, Object& clone);
    // The after-load group a class is given by the execution-order table, or
    // kAfterLoadKindCount for none. May be null.
    int32_t (*getAfterLoadKindOverride)(const TypeRecord& type);
    // The execution order of a script component (lower runs first). May be null.
    int32_t (*getExecutionOrder)(Object& scriptComponent);
};

// Main thread, at start-up and shutdown (null removes them). The hooks are kept by pointer.
void SetCloneObjectHooks(const CloneObjectHooks* hooks);
const CloneObjectHooks* GetCloneObjectHooks();

// The after-load group of one object (the override hook first).
int32_t GetCloneAfterLoadKind(const Object& object);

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
