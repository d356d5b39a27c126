#pragma once
// The canvas scene of the tests that cast rays into the physics scene: a screen of 640 x 480
// pixels, a physics manager over the physics kit with the physics module's script classes cached,
// and boxes of one unit made on a layer along the z axis, all gone after the test.

#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasGraphicTestSupport.h"
#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/iOS/ScreenManager.h"

#include <gtest/gtest.h>

namespace canvastest
{
class PhysicsCanvasTest : public CanvasVisualTest
{
protected:
    static constexpr int32_t kScreenWidth = 640;
    static constexpr int32_t kScreenHeight = 480;

    void SetUp() override
    {
        CanvasVisualTest::SetUp();
        m_OwnScreen = GetScreenManager() == nullptr;
        CreateScreenManager();
        UpdateIOSScreen(kScreenWidth, kScreenHeight, 3);
        SetIOSScreenSizeFromSurface(kScreenWidth, kScreenHeight);
        ASSERT_NE(nullptr, GetPhysicsKit());
        m_Physics = Object::Produce<PhysicsManager>();
        m_Physics->Reset();
        SetManagerInTable(ManagerContext::kPhysicsManager, m_Physics);
        m_Physics->AwakeFromLoad(kDefaultAwakeFromLoad);
        ConsoleCapture quiet;
        BuildPhysicsModuleClassCache();
    }
    void TearDown() override
    {
        DestroyMade();
        SetManagerInTable(ManagerContext::kPhysicsManager, nullptr);
        Object::Delete(m_Physics);
        CanvasVisualTest::TearDown();
        if (m_OwnScreen)
            DestroyScreenManager();
    }

    BoxCollider& Box(const char* name, float z, uint32_t layer)
    {
        GameObject& go = MakeObject(name, {"Transform"}, nullptr);
        go.QueryComponent<Transform>()->SetPosition(Vector3f(0.0f, 0.0f, z));
        go.SetLayer(layer);
        AddComponentsByName(go, {"BoxCollider"});
        return *go.QueryComponent<BoxCollider>();
    }

    bool m_OwnScreen = false;
    PhysicsManager* m_Physics = nullptr;
};
} // namespace canvastest
