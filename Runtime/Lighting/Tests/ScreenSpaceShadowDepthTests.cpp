/*
 * Checks when Camera::IsScreenSpaceShadowsActive answers true, over a table whose first row meets
 * the conditions and whose other rows each take one away. Fresh build, quality and graphics
 * managers sit in the global manager table meanwhile, and the loop changes them and the device
 * caps in place before asking the camera. That state is process-wide, so the scoped holders and a
 * copy of the caps put the earlier state back at the end.
 */
#include "Runtime/Camera/Camera.h"

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/QualitySettings.h"

#include <gtest/gtest.h>

namespace
{
// A manager of the test's in a slot of the table for the test's length.
template <typename T> class ScopedManager
{
public:
    explicit ScopedManager(int slot) : m_Slot(slot), m_Saved(GetManagerFromTableUnchecked(slot))
    {
        m_Manager = Object::Produce<T>();
        m_Manager->Reset();
        SetManagerInTable(slot, m_Manager);
    }
    ~ScopedManager()
    {
        // The slot gets its old manager back before ours is destroyed, so the table never points
        // at a dead object.
        SetManagerInTable(m_Slot, m_Saved);
        DestroyObjectImmediate(m_Manager);
    }
    // A copy would destroy the same manager a second time.
    ScopedManager(const ScopedManager&) = delete;
    ScopedManager& operator=(const ScopedManager&) = delete;
    T* operator->() { return m_Manager; }
    T& operator*() { return *m_Manager; }

private:
    int m_Slot;
    GameManager* m_Saved;
    T* m_Manager;
};

// Cameras draw a depth texture for the screen-space shadows only when the shadows say they are
// rendered: the build, the device and the quality level allow them, within a shadow distance.
TEST(ScreenSpaceShadowDepth, TheCamerasAskTheShadowsWhetherScreenSpaceShadowsAreInUse)
{
    ScopedManager<BuildSettings> build(ManagerContext::kBuildSettings);
    ScopedManager<QualitySettings> quality(ManagerContext::kQualitySettings);
    ScopedManager<GraphicsSettings> graphics(ManagerContext::kGraphicsSettings);
    // Taken by value, while caps below refers to the live caps that the loop writes to.
    const GraphicsCaps savedCaps = GetGraphicsCaps();
    GraphicsCaps& caps = GetGraphicsCaps();
    // Cascades and the shader mode stay set for the whole table, so a false answer comes from the
    // row's own change.
    graphics->GetTierSettings(caps.shaderHardwareTier).useCascadedShadowMaps = true;
    graphics->GetBuiltinShaderSettings(kBuiltinShaderScreenSpaceShadows).m_Mode = 1;
    struct Case
    {
        const char* name;
        bool buildHasShadows;
        bool deviceShadows;
        int32_t qualityShadows;
        float distance;
        bool expected;
    };
    const Case cases[] = {
        {"shadows within a distance", true, true, 2, 40.0f, true},
        {"no shadow distance", true, true, 2, 0.0f, false},
        {"the quality level casts none", true, true, 0, 40.0f, false},
        {"a build without shadows", false, true, 2, 40.0f, false},
        {"a device without shadow maps", true, false, 2, 40.0f, false},
    };
    for (const Case& c : cases)
    {
        build->m_HasShadows = c.buildHasShadows;
        caps.shadowFlagA = caps.shadowFlagB = caps.hasShadowComparison = c.deviceShadows;
        quality->GetCurrentMutable().shadows = c.qualityShadows;
        quality->GetCurrentMutable().shadowDistance = c.distance;
        EXPECT_EQ(c.expected, Camera::IsScreenSpaceShadowsActive()) << c.name;
    }
    GetGraphicsCaps() = savedCaps;
}
} // namespace
