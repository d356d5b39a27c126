#pragma once
// The update managers: one list set per per-frame phase (Update, FixedUpdate, LateUpdate).
// A manager keeps, for every execution order used so far (ascending), an active list and a
// pending list of BehaviourListNodes. AddBehaviour puts a node at the end of its order's
// pending list; a pass first appends every pending list to its active list, then calls each
// active behaviour in order. Removing a behaviour is unlinking its node (no manager call).
//
// The lists are intrusive: nodes live inside the behaviours, so adding and removing never
// allocate (only the first use of an execution order allocates its two heads). A pass may be
// changed by the behaviours it calls: a node unlinked during the pass is not called, a node
// added during the pass first runs in the next pass, and the behaviour being called may unlink
// or destroy itself.
//
// Ownership: a manager owns its map and list heads, never the nodes. One instance of each
// manager exists between CreateBehaviourManagers and DestroyBehaviourManagers (Behaviour's
// class initialiser and cleanup); the getters return null outside that window. Destroying a
// manager detaches the nodes still linked, so a behaviour that goes later unlinks nothing.
//
// Threads: main thread only, no locks. Failure: none to report; the per-phase entry points do
// nothing while their manager does not exist.

#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Objects/Behaviour.h"

#include <cstdint>

class BaseBehaviourManager
{
public:
    BaseBehaviourManager();
    virtual ~BaseBehaviourManager();
    BaseBehaviourManager(const BaseBehaviourManager&) = delete;
    BaseBehaviourManager& operator=(const BaseBehaviourManager&) = delete;

    // One pass over every listed behaviour.
    virtual void Update() = 0;

    // Moves the node (unlinking it from wherever it is) to the end of the pending list of the
    // execution order.
    void AddBehaviour(BehaviourListNode& node, int32_t executionOrder);
    // Appends every pending list to the active list of the same order.
    void IntegrateLists();

    // Inspection for tests and diagnostics: how many nodes the manager holds, and whether it
    // has created the lists of an execution order.
    size_t GetBehaviourCount() const;
    bool HasExecutionOrder(int32_t executionOrder) const;

protected:
    // The pass shared by the concrete managers: calls 'method' on every active behaviour.
    void CommonUpdate(void (Behaviour::*method)());

private:
    struct Lists
    {
        BehaviourListLink* active;
        BehaviourListLink* pending;
    };
    typedef core::map<int32_t, Lists, std::less<int32_t>, kMemBaseObject> ListMap;

    ListMap m_Lists;
};

class BehaviourManager : public BaseBehaviourManager
{
public:
    void Update() override;
};

class FixedBehaviourManager : public BaseBehaviourManager
{
public:
    void Update() override;
};

class LateBehaviourManager : public BaseBehaviourManager
{
public:
    void Update() override;
};

// Create and destroy the three managers; creating twice keeps the existing ones.
void CreateBehaviourManagers();
void DestroyBehaviourManagers();

BehaviourManager* GetBehaviourManager();
FixedBehaviourManager* GetFixedBehaviourManager();
LateBehaviourManager* GetLateBehaviourManager();

// What the player loop calls per phase. FixedUpdate runs once per fixed step and only while
// the world is playing; the player samples that flag and hands it in.
void RunFixedUpdateBehaviours(bool worldIsPlaying);
void RunUpdateBehaviours();
void RunLateUpdateBehaviours();
