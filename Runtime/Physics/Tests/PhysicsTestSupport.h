/*
 * Gives each physics test a fresh PhysicsManager in the manager table and removes what the test
 * made. SetUp needs the kit to exist already, so the tests must run inside the engine's start-up.
 * Make and AddAsset note what they create, and TearDown destroys game objects first, then assets,
 * then the manager they worked with.
 */
#pragma once
// Test support: a fixture with a loaded PhysicsManager in its table slot and helpers that build
// game objects with physics components, destroyed again at the end of each test. Main thread.

#include "Kits/PhysX/PxPhysics.h"
#include "Kits/PhysX/PxRigidActor.h"
#include "Kits/PhysX/PxScene.h"
#include "Runtime/Core/Log/LogMessageOnce.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

class PhysicsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(nullptr, GetPhysicsKit());
        m_Manager = Object::Produce<PhysicsManager>();
        m_Manager->Reset();
        SetManagerInTable(ManagerContext::kPhysicsManager, m_Manager);
        m_Manager->AwakeFromLoad(kDefaultAwakeFromLoad);
    }
    void TearDown() override
    {
        // Going backwards destroys children made after their parents first. Ids are looked up
        // again because a test may already have destroyed an object itself.
        for (size_t i = m_Objects.size(); i-- > 0;)
        {
            if (Object::IDToPointer(m_Objects[i]) != nullptr)
                DestroyObjectImmediate(Object::IDToPointer(m_Objects[i]));
        }
        m_Objects.clear();
        for (Object* asset : m_Assets)
            Object::Delete(asset);
        m_Assets.clear();
        // Keep the next test's first step free of this test's deferred texts.
        ClearLogMessageOnceSet();
        // The slot is emptied before the delete, so the table never points to a dead manager.
        SetManagerInTable(ManagerContext::kPhysicsManager, nullptr);
        Object::Delete(m_Manager);
        m_Manager = nullptr;
    }

    GameObject& Make(const char* name, std::initializer_list<const char*> components,
                     const Vector3f& position = Vector3f(0, 0, 0), Transform* parent = nullptr)
    {
        GameObject* go = CreateGameObject(name, {"Transform"});
        m_Objects.push_back(go->GetInstanceID());
        Transform* transform = go->QueryComponent<Transform>();
        if (parent != nullptr)
            transform->SetParent(parent);
        // The position is set after the parent and before the components are added, so colliders
        // and bodies are created at their final place.
        transform->SetPosition(position);
        AddComponentsByName(*go, components);
        return *go;
    }
    template <typename T> T* AddAsset()
    {
        T* asset = Object::Produce<T>();
        asset->Reset();
        m_Assets.push_back(asset);
        return asset;
    }
    // There is no null check, so the game object must have the component.
    template <typename T> static T& Get(GameObject& go) { return *go.QueryComponent<T>(); }
    static Transform& TransformOf(GameObject& go) { return *go.QueryComponent<Transform>(); }
    // Steps with the fixed delta the benchmark uses.
    void Step(int count = 1)
    {
        for (int i = 0; i < count; ++i)
            m_Manager->Simulate(0.02f);
    }

    PhysicsManager* m_Manager = nullptr;
    std::vector<int32_t> m_Objects;
    std::vector<Object*> m_Assets;
};
