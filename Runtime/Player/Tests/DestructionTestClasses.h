#pragma once
// Classes for the destruction tests: objects and components whose destructors and callbacks
// write down what happened to them and on which thread. The player's tests run inside the
// engine's own start-up, so the classes are registered before it numbers the classes
// (RegisterDestructionTestClasses, from the test main).

#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/Object.h"

#include <mutex>
#include <string>
#include <vector>

class TypeRegistry;

namespace destructiontest
{
struct Record
{
    std::string what;
    bool onMainThread;
    std::string threadName;
};

// Written by any thread, read by the test once the deletion thread has stopped.
std::vector<Record> TakeRecords();
void AddRecord(const std::string& what);

// A plain object that records its destruction as "deleted <tag>".
class DeletionProbe : public Object
{
public:
    VIREL_DECLARE_OBJECT_CLASS(DeletionProbe, Object)
    DeletionProbe(MemoryLabel label, ObjectCreationMode mode) : Object(label, mode) {}
    ~DeletionProbe() override;
    int tag = 0;
};

// A component that records deactivation, the about-to-be-destroyed call and its destruction;
// onDeactivate, when set, runs inside the deactivation.
class ProbeComponent : public Virel::Component
{
public:
    VIREL_DECLARE_OBJECT_CLASS(ProbeComponent, Virel::Component)
    ProbeComponent(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
    ~ProbeComponent() override;
    void Deactivate(DeactivateOperation operation) override;
    void WillDestroyComponent() override;
    int tag = 0;
    void (*onDeactivate)(ProbeComponent& self) = nullptr;
};

// A component that the test's requirement rows make require DestroyTestCamera.
class DestroyTestCamera : public Virel::Component
{
public:
    VIREL_DECLARE_OBJECT_CLASS(DestroyTestCamera, Virel::Component)
    DestroyTestCamera(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
};
class DestroyTestLayer : public Virel::Component
{
public:
    VIREL_DECLARE_OBJECT_CLASS(DestroyTestLayer, Virel::Component)
    DestroyTestLayer(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
};
} // namespace destructiontest

void RegisterDestructionTestClasses(TypeRegistry& registry);
