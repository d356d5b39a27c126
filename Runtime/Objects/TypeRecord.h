#pragma once
// TypeRecord: the description of one engine class (base, factory, names, persistent class id,
// size, runtime type index and descendant count). Records live in static storage for the whole
// process and are filled by the type registry at registration; they are read-only once the
// classes are numbered, so any thread may read them. The derived-from test is one subtraction
// and one unsigned comparison over the numbering the registry gives the records.

#include "Runtime/Core/Allocator/MemoryLabels.h"

#include <cstdint>

class Object;

// How an object is created by its factory and registered afterwards.
enum ObjectCreationMode : int32_t
{
    // Registered in the instance-id map under the map lock.
    kCreateObjectDefault = 0,
    // Created on a loading thread; registered later by the persistent manager.
    kCreateObjectFromNonMainThread = 1,
    // Registered without taking the lock (the caller holds it).
    kCreateObjectDefaultNoLock = 2,
};

typedef Object* (*ObjectFactoryFunction)(MemoryLabel label, ObjectCreationMode mode);
typedef void (*TypeCallbackFunction)();

// A runtime type index of a record that has not been numbered yet.
const uint32_t kUndefinedRuntimeTypeIndex = 0x80000000u;

struct TypeRecord
{
    TypeRecord* base;
    ObjectFactoryFunction factory;
    const char* className;
    const char* classNamespace;
    int32_t persistentTypeID;
    int32_t size;
    uint32_t runtimeTypeIndex;
    uint32_t descendantCount;
    uint8_t isAbstract;

    // True when this record lies in the range of 'type' (the type itself included).
    bool IsDerivedFrom(const TypeRecord* type) const
    {
        return runtimeTypeIndex - type->runtimeTypeIndex < type->descendantCount;
    }
    bool IsDerivedFromRuntimeIndex(uint32_t typeIndex, uint32_t typeDescendantCount) const
    {
        return runtimeTypeIndex - typeIndex < typeDescendantCount;
    }
};

// The three optional per-class callbacks run by the registry at engine start-up and shutdown.
struct TypeCallbacks
{
    TypeCallbackFunction initializer = nullptr;
    TypeCallbackFunction postInitializer = nullptr;
    TypeCallbackFunction cleanup = nullptr;
};

// What a class hands to TypeRegistry::RegisterType: the image of its record, where its static
// record lives, and its callbacks.
struct TypeRegistrationDesc
{
    TypeRecord init;
    TypeRecord* type;
    TypeCallbacks callbacks;
};
