/*
 * Checks how camera IDs are grouped into stacks, which kind of target a stack renders to, and how
 * long a stack's temporary textures stay in use. The fixture puts its own GraphicsSettings into
 * the manager table and turns the deferred capability on, so each test decides the tier values
 * itself. Tests make cameras through the fixture and hand their instance IDs to the stack builder.
 * They then read the resulting stacks, or begin one in a CameraStackState and ask that for its
 * target. The manager table, the capabilities and the texture pool are shared by the whole
 * process, so TearDown puts back what SetUp changed.
 */
#include "Runtime/Camera/CameraStack.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
class CameraStackTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The old table entry is kept before it is overwritten, because a later test in the same
        // process would otherwise run with this fixture's settings.
        m_SavedSettings = GetManagerFromTableUnchecked(ManagerContext::kGraphicsSettings);
        m_Settings = Object::Produce<GraphicsSettings>();
        SetManagerInTable(ManagerContext::kGraphicsSettings, m_Settings);
        m_SavedDeferred = GetGraphicsCaps().supportsDeferredShading;
        GetGraphicsCaps().supportsDeferredShading = true;
        // A pool that already exists is used as it is. m_OwnPool is set only when the pool was
        // made here, so that TearDown does not destroy one that others still use.
        if (GetTempRenderTexturePool() == nullptr)
        {
            CreateTempRenderTexturePool();
            m_OwnPool = true;
        }
    }
    void TearDown() override
    {
        // Objects are looked up again by ID, so one that is already gone gives null and is skipped
        // instead of being destroyed twice.
        for (int32_t id : m_Made)
            if (Object* object = Object::IDToPointer(id))
                DestroyObjectImmediate(object);
        // The table entry is replaced before m_Settings is destroyed, so the table does not point
        // at a dead object in between.
        SetManagerInTable(ManagerContext::kGraphicsSettings, m_SavedSettings);
        DestroyObjectImmediate(m_Settings);
        GetGraphicsCaps().supportsDeferredShading = m_SavedDeferred;
        if (m_OwnPool)
        {
            GetTempRenderTexturePool()->DestroyAll();
            DestroyTempRenderTexturePool();
        }
    }
    // The reference leads into m_Settings itself, so an assignment through it takes effect for the
    // next stack that is built. The tier is the one the capabilities report at the time of the
    // call.
    TierGraphicsSettings& Tier() { return m_Settings->GetTierSettings(GetGraphicsCaps().shaderHardwareTier); }

    // The game object's ID is remembered rather than the camera's, since destroying the object
    // takes its components with it.
    Camera& MakeCamera(const Rectf& viewport = Rectf(0.0f, 0.0f, 1.0f, 1.0f))
    {
        GameObject* go = CreateGameObject("Stacked", {"Transform", "Camera"});
        m_Made.push_back(go->GetInstanceID());
        Camera& camera = *go->QueryComponent<Camera>();
        camera.SetNormalizedViewportRect(viewport);
        return camera;
    }
    RenderTexture* MakeTexture(int colorFormat)
    {
        RenderTexture* texture = Object::Produce<RenderTexture>();
        m_Made.push_back(texture->GetInstanceID());
        texture->SetWidth(16);
        texture->SetHeight(16);
        texture->SetColorFormat(colorFormat);
        return texture;
    }
    // Reduces each stack to its number of cameras, in stack order. The IDs are passed in the order
    // given, which matters because grouping looks at neighbours.
    static std::vector<size_t> StackSizes(const std::vector<Camera*>& cameras)
    {
        std::vector<int32_t> ids;
        for (Camera* camera : cameras)
            ids.push_back(camera->GetInstanceID());
        dynamic_array<CameraStack> stacks(kMemTempAlloc);
        BuildCameraStacks(ids, stacks);
        std::vector<size_t> sizes;
        for (const CameraStack& stack : stacks)
            sizes.push_back(stack.cameraIDs.size());
        return sizes;
    }

    // Whatever the table held before SetUp. It is only put back, not destroyed here.
    GameManager* m_SavedSettings = nullptr;
    GraphicsSettings* m_Settings = nullptr;
    bool m_SavedDeferred = false;
    bool m_OwnPool = false;
    std::vector<int32_t> m_Made;
};

TEST_F(CameraStackTest, OnlyNeighboursWithEqualKeysShareAStack)
{
    Camera& a = MakeCamera();
    Camera& b = MakeCamera();
    Camera& inset = MakeCamera(Rectf(0.5f, 0.5f, 0.5f, 0.5f));
    Camera& c = MakeCamera();
    Camera& other = MakeCamera();
    other.SetTargetDisplay(1);
    // a and b match and make the stack of two. inset differs by its viewport. c has the same
    // values as a and b but is cut off from them by inset, and other differs from c by its
    // display, so each of the three stands alone.
    EXPECT_EQ((std::vector<size_t>{2, 1, 1, 1}), StackSizes({&a, &b, &inset, &c, &other}));
    // A disabled camera is left out and does not split its neighbours.
    inset.SetEnabled(false);
    EXPECT_EQ((std::vector<size_t>{3, 1}), StackSizes({&a, &b, &inset, &c, &other}));
}

TEST_F(CameraStackTest, TheStackChoosesWhereItRenders)
{
    struct Case
    {
        const char* name;
        bool tierHDR;
        bool cameraHDR;
        bool forceIntoTexture;
        bool deferred;
        int targetFormat; // -1: no target texture
        // Applied only when targetFormat is not negative, as there is no texture to set it on
        // otherwise.
        int targetAntiAliasing;
        int32_t type;
    };
    // With HDR on, an 8-bit target cannot hold the values, so the stack needs an intermediate
    // texture, while a half-float target is rendered to directly. Deferred shading goes straight
    // into a plain target, but needs an intermediate when the target has 4 samples or when there
    // is no target at all.
    const Case cases[] = {
        {"HDR allowed by camera and tier", true, true, false, false, -1, 1, kStackTargetIntermediate},
        {"HDR not allowed by the tier", false, true, false, false, -1, 1, kStackTargetBackBuffer},
        {"no HDR", true, false, false, false, -1, 1, kStackTargetBackBuffer},
        {"forced into a texture", false, false, true, false, -1, 1, kStackTargetIntermediate},
        {"deferred to the screen", false, false, false, true, -1, 1, kStackTargetIntermediate},
        {"float target with HDR", true, true, false, false, kRTFormatARGBHalf, 1, kStackTargetDirect},
        {"8-bit target with HDR", true, true, false, false, kRTFormatARGB32, 1, kStackTargetIntermediate},
        {"8-bit target without HDR", true, false, false, false, kRTFormatARGB32, 1, kStackTargetDirect},
        {"default HDR target with HDR", true, true, false, false, kRTFormatDefaultHDR, 1, kStackTargetDirect},
        {"deferred into a target", false, false, false, true, kRTFormatARGB32, 1, kStackTargetDirect},
        {"deferred into a multisampled target", false, false, false, true, kRTFormatARGB32, 4,
         kStackTargetIntermediate},
    };
    for (const Case& c : cases)
    {
        Tier().useHDR = c.tierHDR;
        // The camera's own path is set to -1 below, so the deferred flag of the stack can come
        // only from this tier value.
        Tier().renderingPath = c.deferred ? 3 : 1;
        Camera& camera = MakeCamera();
        camera.SetAllowHDR(c.cameraHDR);
        camera.SetAllowMSAA(true);
        camera.SetRenderingPath(-1);
        camera.SetForceIntoRenderTexture(c.forceIntoTexture);
        if (c.targetFormat >= 0)
        {
            RenderTexture* target = MakeTexture(c.targetFormat);
            target->SetAntiAliasing(c.targetAntiAliasing);
            camera.SetTargetTexture(target);
        }
        dynamic_array<CameraStack> stacks(kMemTempAlloc);
        const int32_t id = camera.GetInstanceID();
        BuildCameraStacksFromIDs(&id, 1, stacks);
        ASSERT_EQ(1u, stacks.size()) << c.name;
        EXPECT_EQ(c.cameraHDR && c.tierHDR, stacks[0].hdr) << c.name;
        EXPECT_EQ(c.deferred, stacks[0].deferred) << c.name;
        // Every camera here allows MSAA, so this fails if a deferred stack takes over that
        // permission unchanged.
        EXPECT_FALSE(c.deferred && stacks[0].msaa) << c.name;
        CameraStackState state;
        // The target type and the first and last camera belong to the stack that was begun, so
        // they are read only after this call. With a single camera, first and last are the same.
        state.BeginStack(stacks[0], true);
        EXPECT_EQ(c.type, state.GetTargetType()) << c.name;
        EXPECT_EQ(&camera, state.firstCamera) << c.name;
        EXPECT_EQ(&camera, state.lastCamera) << c.name;
        // A direct stack hands out the camera's own texture, and the back buffer is expressed as
        // null. For an intermediate target only the type is checked.
        if (c.type == kStackTargetDirect)
        {
            EXPECT_EQ(camera.GetTargetTexture(), state.GetTargetForCamera(camera)) << c.name;
        }
        else if (c.type == kStackTargetBackBuffer)
        {
            EXPECT_EQ(nullptr, state.GetTargetForCamera(camera)) << c.name;
        }
    }
}

TEST_F(CameraStackTest, BuiltinTemporariesAreMadeOncePerTypeAndGoBackAtTheStacksEnd)
{
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    ASSERT_NE(nullptr, pool);
    // The pool may already have textures in use from elsewhere, so the counts below are compared
    // with this starting value.
    const int inUse = pool->GetInUseCount();
    {
        CameraStackState state;
        RenderTexture* first = state.GetTemporaryBuiltin(3, 32, 32, 2, kRTFormatARGB32, 0, 1, 1);
        ASSERT_NE(nullptr, first);
        // The second request asks for 64x64 but gets the 32x32 texture back: the type alone
        // decides whether an existing temporary is reused.
        EXPECT_EQ(first, state.GetTemporaryBuiltin(3, 64, 64, 2, kRTFormatARGB32, 0, 1, 1));
        RenderTexture* other = state.GetTemporaryBuiltin(4, 32, 32, 2, kRTFormatARGB32, 0, 1, 1);
        EXPECT_NE(first, other);
        // Type 1 is whatever is active, never kept.
        EXPECT_EQ(RenderTexture::GetActive(),
                  state.GetTemporaryBuiltin(CameraStackState::kBuiltinActive, 32, 32, 2, kRTFormatARGB32, 0, 1, 1));
        // Four requests add only two textures: type 3 is shared by two of them, type 4 adds one,
        // and the active type takes nothing from the pool.
        EXPECT_EQ(inUse + 2, pool->GetInUseCount());
        state.ReleaseTextures();
        EXPECT_EQ(inUse, pool->GetInUseCount());
        // A request the pool cannot meet is warned about once and answered with null.
        ConsoleCapture console;
        EXPECT_EQ(nullptr, state.GetTemporaryBuiltin(5, 32, 32, 2, kRTFormatARGB32, 0, 1, 0));
        EXPECT_NE(std::string::npos,
                  console.Text().find("Failed to create temporary builtin render texture (type 5 size 32x32 color "
                                      "format 0 depth format 2)"))
            << console.Text();
    }
    // Counted after the state is destroyed, so neither its destruction nor the failed request may
    // change the number in use.
    EXPECT_EQ(inUse, pool->GetInUseCount());
}
} // namespace
