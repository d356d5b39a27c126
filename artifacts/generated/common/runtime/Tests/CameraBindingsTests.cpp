// The script camera over the native camera: each setting set through its binding reaches the
// component and comes back through its getter; the matrices and conversions answer what the
// camera answers; the main camera is the enabled camera of the first object tagged "MainCamera";
// the camera array is checked before it is filled; and a skybox's material comes and goes
// through its property.
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Camera/GUILayer.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Core/Math/Ray.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using Bindings::ManagedMatrix4x4;
using Bindings::ManagedRay;
using Bindings::ManagedRect;
using Bindings::ManagedVector3;
using Bindings::ManagedVector4;
using bindingstest::Raised;
using bindingstest::Resolve;
using bindingstest::RunAsManaged;

typedef OzmirtObject* Ref;

// A fixed screen of 320 by 240 lets the tests state pixel results as plain numbers, whatever
// display the machine has.
bool CameraBindingsScreenSize(int& width, int& height)
{
    width = 320;
    height = 240;
    return true;
}

// The float comparison tolerates a few units in the last place, because the two sides may be
// computed by different steps; the label tells which vector of a test differed.
void ExpectSameVector(const Vector3f& expected, const ManagedVector3& actual, const char* what)
{
    EXPECT_FLOAT_EQ(expected.x, actual.x) << what;
    EXPECT_FLOAT_EQ(expected.y, actual.y) << what;
    EXPECT_FLOAT_EQ(expected.z, actual.z) << what;
}

// Tests of one camera that sits on no game object, over the fixed screen. The base fixture tracks
// just game objects, so this one deletes its camera itself.
class CameraBindingsTest : public bindingstest::BindingTest
{
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        ASSERT_NE(nullptr, ObjectTestSupport::PrepareTypeRegistry(Camera::kPersistentTypeID, &RegisterCameraClasses));
        // Read before the test's hooks replace them, so that the tear-down can put the earlier
        // ones back.
        m_SavedScreenSize = &GetRenderTextureScreenHooks();
        // Static because the hooks are installed by address and have to outlive this function.
        static const RenderTextureScreenHooks kTestScreen = {&CameraBindingsScreenSize};
        SetRenderTextureScreenHooks(&kTestScreen);
        m_Camera = Object::Produce<Camera>(0, kMemBaseObject);
        // Comes after the screen hooks, so that anything the camera takes from the screen size is
        // based on 320 by 240.
        m_Camera->ResetAspect();
    }
    void TearDown() override
    {
        // Null when an assertion stopped the set-up early; the tear-down runs in that case too.
        if (m_Camera != nullptr)
            Object::Delete(m_Camera);
        SetRenderTextureScreenHooks(m_SavedScreenSize);
        BindingTest::TearDown();
    }

    const RenderTextureScreenHooks* m_SavedScreenSize = nullptr;
    Camera* m_Camera = nullptr;
};

TEST_F(CameraBindingsTest, ConversionsAnswerWhatTheCameraAnswers)
{
    typedef void (*Point)(Ref, const ManagedVector3*, ManagedVector3*);
    typedef void (*RayOf)(Ref, const ManagedVector3*, ManagedRay*);
    Point toWorld = Resolve<Point>("VirelEngine.Camera::INTERNAL_CALL_ScreenToWorldPoint(VirelEngine.Camera,"
                                   "VirelEngine.Vector3&,VirelEngine.Vector3&)");
    Point toViewport = Resolve<Point>("VirelEngine.Camera::INTERNAL_CALL_ScreenToViewportPoint(VirelEngine.Camera,"
                                      "VirelEngine.Vector3&,VirelEngine.Vector3&)");
    RayOf toRay = Resolve<RayOf>(
        "VirelEngine.Camera::INTERNAL_CALL_ScreenPointToRay(VirelEngine.Camera,VirelEngine.Vector3&,VirelEngine.Ray&)");
    Ref self = Managed(m_Camera);
    ASSERT_NE(nullptr, self);

    // The point lies 40 pixels across and 200 up, with 7 as its depth.
    const ManagedVector3 screen = {40, 200, 7};
    ManagedVector3 world = {};
    ManagedVector3 viewport = {};
    ManagedRay ray = {};
    // One managed frame covers the three calls; a raise in an earlier one would skip the rest and
    // leave their results at zero.
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                toWorld(self, &screen, &world);
                                toViewport(self, &screen, &viewport);
                                toRay(self, &screen, &ray);
                            }));
    ExpectSameVector(m_Camera->ScreenToWorldPoint(Vector3f(40, 200, 7)), world, "world point");
    // This expectation is worked out by hand instead of asked of the camera: 40 / 320 is 0.125,
    // 200 / 240 is about 0.833, and the depth of 7 passes through unchanged.
    ExpectSameVector(Vector3f(40.0f / 320.0f, 200.0f / 240.0f, 7), viewport, "viewport point");
    // The native call takes x and y alone, so the depth of 7 given to the binding must have no
    // influence on the ray.
    const Ray expected = m_Camera->ScreenPointToRay(Vector2f(40, 200));
    ExpectSameVector(expected.origin, ray.origin, "ray origin");
    ExpectSameVector(expected.direction, ray.direction, "ray direction");
    // Without a Transform the camera sits at the origin looking along +z.
    EXPECT_NEAR(world.z, 7.0f, 1e-4f) << "7 units down the view";
}

TEST_F(CameraBindingsTest, ASkyboxsMaterialIsSetAndReadThroughItsProperty)
{
    // The classes are added just when the registry lacks them, as an earlier test in the same
    // process may have registered them already.
    ASSERT_NE(nullptr, ObjectTestSupport::PrepareTypeRegistry(
                           [](TypeRegistry& registry)
                           {
                               if (registry.FindByPersistentId(Material::kPersistentTypeID) == nullptr)
                                   RegisterMaterialClasses(registry);
                           }));
    typedef Ref (*GetMaterial)(Ref);
    typedef void (*SetMaterial)(Ref, Ref);
    GetMaterial get = Resolve<GetMaterial>("VirelEngine.Skybox::get_material()");
    SetMaterial set = Resolve<SetMaterial>("VirelEngine.Skybox::set_material(VirelEngine.Material)");
    Skybox* skybox = Object::Produce<Skybox>(0, kMemBaseObject);
    Material* material = Material::CreateFromCode();
    Ref self = Managed(skybox);
    Ref managedMaterial = Managed(material);
    ASSERT_NE(nullptr, self);
    Ref before = nullptr;
    Ref after = nullptr;
    // Starts as the material, so that a null at the end can only come from the getter.
    Ref cleared = managedMaterial;
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                before = get(self);
                                set(self, managedMaterial);
                                after = get(self);
                                set(self, nullptr);
                                // Read again after setting null, which has to be accepted as "no
                                // material" and not raise.
                                cleared = get(self);
                            }));
    EXPECT_EQ(nullptr, before);
    EXPECT_EQ(managedMaterial, after);
    EXPECT_EQ(nullptr, cleared);
    // The managed null alone would not show what the skybox stores; the instance ID proves that
    // the reference itself was cleared.
    EXPECT_EQ(0, skybox->GetMaterialInstanceID());
    // Neither object belongs to a game object, so the base fixture would not delete them.
    Object::Delete(material);
    Object::Delete(skybox);
}

// Structs cross the boundary by address: a setter reads through its pointer, and a getter writes
// its result into the caller's variable.
TEST_F(CameraBindingsTest, MatricesAndThePixelRectTravelThroughTheSlots)
{
    typedef void (*GetMatrix)(Ref, ManagedMatrix4x4*);
    typedef void (*SetMatrix)(Ref, const ManagedMatrix4x4*);
    typedef void (*GetRect)(Ref, ManagedRect*);
    typedef void (*Oblique)(Ref, const ManagedVector4*, ManagedMatrix4x4*);
    GetMatrix getView =
        Resolve<GetMatrix>("VirelEngine.Camera::INTERNAL_get_worldToCameraMatrix(VirelEngine.Matrix4x4&)");
    SetMatrix setView =
        Resolve<SetMatrix>("VirelEngine.Camera::INTERNAL_set_worldToCameraMatrix(VirelEngine.Matrix4x4&)");
    SetMatrix setProjection =
        Resolve<SetMatrix>("VirelEngine.Camera::INTERNAL_set_projectionMatrix(VirelEngine.Matrix4x4&)");
    GetRect pixelRect = Resolve<GetRect>("VirelEngine.Camera::INTERNAL_get_pixelRect(VirelEngine.Rect&)");
    Oblique oblique = Resolve<Oblique>("VirelEngine.Camera::INTERNAL_CALL_CalculateObliqueMatrix(VirelEngine.Camera,"
                                       "VirelEngine.Vector4&,VirelEngine.Matrix4x4&)");
    Ref self = Managed(m_Camera);

    // A translation by three different amounts shows up swapped elements, which an identity matrix
    // would hide.
    Matrix4x4f view;
    view.MakeTranslation(Vector3f(1, 2, 3));
    Matrix4x4f projection;
    projection.MakeOrtho(-4, 4, -3, 3, 0.5f, 50);
    const ManagedMatrix4x4 viewIn = Bindings::ToManaged(view);
    const ManagedMatrix4x4 projectionIn = Bindings::ToManaged(projection);
    // Describes the plane z = -2, as 0x + 0y - 1z - 2 is zero there.
    const ManagedVector4 plane = {0, 0, -1, -2};
    ManagedMatrix4x4 viewOut = {};
    ManagedMatrix4x4 obliqueOut = {};
    ManagedRect rect = {};
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                setView(self, &viewIn);
                                // The projection is set before the oblique matrix is asked for, so
                                // both the binding and the native call checked below start from
                                // this orthographic matrix.
                                setProjection(self, &projectionIn);
                                getView(self, &viewOut);
                                pixelRect(self, &rect);
                                oblique(self, &plane, &obliqueOut);
                            }));
    // Setting a matrix turns off the one the camera would derive from its transform or lens
    // settings, and both flags must show it.
    EXPECT_FALSE(m_Camera->IsWorldToCameraImplicit());
    EXPECT_FALSE(m_Camera->IsProjectionImplicit());
    // The tolerance is zero because the values are merely copied between layouts; a rounding
    // difference would mean that something was recomputed.
    EXPECT_TRUE(CompareApproximately(Bindings::FromManaged(viewOut), view, 0.0f));
    EXPECT_TRUE(CompareApproximately(m_Camera->GetProjectionMatrix(), projection, 0.0f));
    EXPECT_TRUE(CompareApproximately(Bindings::FromManaged(obliqueOut),
                                     m_Camera->CalculateObliqueMatrix(Vector4f(0, 0, -1, -2)), 0.0f));
    // The viewport was left alone, so the pixel rectangle covers the whole test screen.
    EXPECT_EQ(Bindings::FromManaged(rect), Rectf(0, 0, 320, 240));
}
// The oblique projection replaces only the third row: the plane becomes the near plane, and x, y
// and w of every point keep their clip-space values.
TEST_F(CameraBindingsTest, TheObliqueMatrixChangesOnlyTheThirdRowOfTheProjection)
{
    typedef void (*Oblique)(Ref, const ManagedVector4*, ManagedMatrix4x4*);
    Oblique oblique = Resolve<Oblique>("VirelEngine.Camera::INTERNAL_CALL_CalculateObliqueMatrix(VirelEngine.Camera,"
                                       "VirelEngine.Vector4&,VirelEngine.Matrix4x4&)");
    Ref self = Managed(m_Camera);
    // Taken before the call, so the comparison is with the projection the oblique matrix starts
    // from.
    const Matrix4x4f projection = m_Camera->GetProjectionMatrix();
    // Describes the plane z = 2, facing along z with no x or y part.
    const ManagedVector4 plane = {0, 0, 1, -2};
    ManagedMatrix4x4 result = {};
    ASSERT_EQ(Raised{}, RunAsManaged([&] { oblique(self, &plane, &result); }));
    const Matrix4x4f out = Bindings::FromManaged(result);
    bool thirdRowChanged = false;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
        {
            // Some elements of this row may keep their value, so one difference anywhere in it is
            // enough; the other twelve elements must match exactly.
            if (row == 2)
                thirdRowChanged = thirdRowChanged || out.Get(row, column) != projection.Get(row, column);
            else
                EXPECT_EQ(projection.Get(row, column), out.Get(row, column)) << row << "," << column;
        }
    EXPECT_TRUE(thirdRowChanged);
    // Row 2 is v - row 3 with v = plane * s: its x and y terms stay 0 for a plane facing z.
    EXPECT_EQ(0.0f, out.Get(2, 0));
    // Worked through for y: the plane has 0 there and so has row 3 of the projection, so 0 * s - 0
    // is 0.
    EXPECT_EQ(0.0f, out.Get(2, 1));
}

TEST_F(CameraBindingsTest, ScreenPointsBecomeViewportPointsByThePixelRectangle)
{
    typedef void (*Point)(Ref, const ManagedVector3*, ManagedVector3*);
    Point toViewport = Resolve<Point>("VirelEngine.Camera::INTERNAL_CALL_ScreenToViewportPoint(VirelEngine.Camera,"
                                      "VirelEngine.Vector3&,VirelEngine.Vector3&)");
    // On the 320 by 240 screen this gives x = 0.5 * 320 = 160, y = 0.25 * 240 = 60, width 0.5 *
    // 320 = 160 and height 0.5 * 240 = 120.
    m_Camera->SetNormalizedViewportRect(Rectf(0.5f, 0.25f, 0.5f, 0.5f));
    // Asserted first, because the cases below are worked out from exactly this rectangle.
    ASSERT_EQ(Rectf(160, 60, 160, 120), m_Camera->GetPixelRect());
    Ref self = Managed(m_Camera);
    struct Case
    {
        // The expected value is ((x - 160) / 160, (y - 60) / 120, z). For (240, 120, -3) that is
        // (0.5, 0.5, -3). For (0, 0, 1) it is (-1, -0.5, 1), so points outside the rectangle are
        // not clamped and z is passed on as it is.
        ManagedVector3 screen;
        Vector3f viewport;
    } cases[] = {
        {{160, 60, 4}, Vector3f(0, 0, 4)},
        {{240, 120, -3}, Vector3f(0.5f, 0.5f, -3)},
        {{320, 180, 0}, Vector3f(1, 1, 0)},
        {{0, 0, 1}, Vector3f(-1, -0.5f, 1)},
    };
    for (const Case& c : cases)
    {
        ManagedVector3 viewport = {};
        ASSERT_EQ(Raised{}, RunAsManaged([&] { toViewport(self, &c.screen, &viewport); }));
        ExpectSameVector(c.viewport, viewport, "viewport point");
    }
}

// Tests of cameras that sit on game objects. The base fixture deletes those objects together with
// their components, so the tests don't delete these cameras themselves.
class CameraSettingsBindingsTest : public bindingstest::BindingTest
{
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        ASSERT_NE(nullptr, ObjectTestSupport::PrepareTypeRegistry(
                               [](TypeRegistry& registry)
                               {
                                   // Camera and texture classes are checked separately, since a
                                   // registry may hold one group and not the other.
                                   if (registry.FindByPersistentId(Camera::kPersistentTypeID) == nullptr)
                                       RegisterCameraClasses(registry);
                                   if (registry.FindByPersistentId(RenderTexture::kPersistentTypeID) == nullptr)
                                       RegisterTextureClasses(registry);
                               }));
    }

    // A camera on a game object tagged as given, then activated.
    Camera* MakeCamera(const char* name, uint16_t tag = 0)
    {
        // Made inactive so that the camera and the tag are in place before activation; activating
        // first would show the camera to the engine without its tag.
        GameObject* go = MakeGameObject(name, nullptr, false);
        Camera* camera = Object::Produce<Camera>(0, kMemBaseObject);
        go->AddComponentInternal(camera);
        go->SetTag(tag);
        go->Activate();
        return camera;
    }
};

TEST_F(CameraSettingsBindingsTest, SettingsSetByScriptsReachTheCameraAndComeBack)
{
    typedef float (*GetFloat)(Ref);
    typedef void (*SetFloat)(Ref, float);
    // One row ties a property's two bindings to the native getter, so a single loop can check them
    // all; a new float property needs just another row.
    struct FloatSetting
    {
        const char* getter;
        const char* setter;
        float (Camera::*native)() const;
        float value;
    };
    // The values are all exact in binary floating point, so the checks below can ask for equality
    // without a tolerance.
    const FloatSetting floats[] = {
        {"VirelEngine.Camera::get_fieldOfView()", "VirelEngine.Camera::set_fieldOfView(System.Single)",
         &Camera::GetFieldOfView, 35.0f},
        {"VirelEngine.Camera::get_nearClipPlane()", "VirelEngine.Camera::set_nearClipPlane(System.Single)",
         &Camera::GetNear, 0.5f},
        {"VirelEngine.Camera::get_farClipPlane()", "VirelEngine.Camera::set_farClipPlane(System.Single)",
         &Camera::GetFar, 250.0f},
        {"VirelEngine.Camera::get_orthographicSize()", "VirelEngine.Camera::set_orthographicSize(System.Single)",
         &Camera::GetOrthographicSize, 8.0f},
        {"VirelEngine.Camera::get_aspect()", "VirelEngine.Camera::set_aspect(System.Single)", &Camera::GetAspect, 1.5f},
    };
    Camera* camera = MakeCamera("Eye");
    const Ref self = Managed(camera);
    ASSERT_NE(nullptr, self);
    for (const FloatSetting& setting : floats)
    {
        GetFloat get = Resolve<GetFloat>(setting.getter);
        SetFloat set = Resolve<SetFloat>(setting.setter);
        // Resolving reports a missing binding but carries on, so the pointers are checked before
        // they are called.
        ASSERT_TRUE(get && set) << setting.getter;
        float read = 0.0f;
        EXPECT_EQ(Raised{}, RunAsManaged(
                                [&]
                                {
                                    set(self, setting.value);
                                    read = get(self);
                                }));
        // Asked of the camera directly as well as through the binding: a setter and getter that
        // both used the wrong field would still agree with each other.
        EXPECT_EQ(setting.value, (camera->*setting.native)()) << setting.setter;
        EXPECT_EQ(setting.value, read) << setting.getter;
    }
    // The aspect was set in the loop's last row, and from then on the camera keeps that value
    // instead of deriving it.
    EXPECT_FALSE(camera->IsAspectImplicit());

    typedef int32_t (*GetInt)(Ref);
    typedef void (*SetInt)(Ref, int32_t);
    typedef bool (*GetBool)(Ref);
    typedef void (*SetBool)(Ref, bool);
    typedef void (*ColorSlot)(Ref, Bindings::ManagedColor*);
    typedef void (*ColorIn)(Ref, const Bindings::ManagedColor*);
    SetInt setMask = Resolve<SetInt>("VirelEngine.Camera::set_cullingMask(System.Int32)");
    GetInt mask = Resolve<GetInt>("VirelEngine.Camera::get_cullingMask()");
    SetInt setClear = Resolve<SetInt>("VirelEngine.Camera::set_clearFlags(VirelEngine.CameraClearFlags)");
    GetInt clear = Resolve<GetInt>("VirelEngine.Camera::get_clearFlags()");
    SetBool setOrthographic = Resolve<SetBool>("VirelEngine.Camera::set_orthographic(System.Boolean)");
    GetBool orthographic = Resolve<GetBool>("VirelEngine.Camera::get_orthographic()");
    ColorIn setBackground = Resolve<ColorIn>("VirelEngine.Camera::INTERNAL_set_backgroundColor(VirelEngine.Color&)");
    ColorSlot background = Resolve<ColorSlot>("VirelEngine.Camera::INTERNAL_get_backgroundColor(VirelEngine.Color&)");
    GetInt eventMask = Resolve<GetInt>("VirelEngine.Camera::get_eventMask()");
    GetInt display = Resolve<GetInt>("VirelEngine.Camera::get_targetDisplay()");
    typedef float (*GetDepth)(Ref);
    GetDepth depth = Resolve<GetDepth>("VirelEngine.Camera::get_depth()");
    ASSERT_TRUE(setMask && mask && setClear && clear && setOrthographic && orthographic && setBackground &&
                background && eventMask && display && depth);
    // Depth and display are set natively, as this test resolves just the getters for them.
    camera->SetDepth(-2.0f);
    camera->SetTargetDisplay(1);
    int32_t readMask = 0, readClear = 0, readEvents = 0, readDisplay = 0;
    bool readOrthographic = false;
    float readDepth = 0.0f;
    Bindings::ManagedColor color = {0.25f, 0.5f, 0.75f, 1.0f};
    Bindings::ManagedColor readColor = {};
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                // As a 32-bit pattern, -2 is 0xFFFFFFFE: every layer but layer 0.
                                // It tests that the sign bit survives the step from signed script
                                // value to unsigned native mask and back.
                                setMask(self, -2);
                                setClear(self, 2);
                                setOrthographic(self, true);
                                setBackground(self, &color);
                                readMask = mask(self);
                                readClear = clear(self);
                                readOrthographic = orthographic(self);
                                background(self, &readColor);
                                readEvents = eventMask(self);
                                readDisplay = display(self);
                                readDepth = depth(self);
                            }));
    // The native side sees the same bits as an unsigned number, while the script reads -2 again.
    EXPECT_EQ(0xFFFFFFFEu, camera->GetCullingMask());
    EXPECT_EQ(-2, readMask);
    EXPECT_EQ(2u, camera->GetClearFlags());
    EXPECT_EQ(2, readClear);
    EXPECT_TRUE(camera->GetOrthographic());
    EXPECT_TRUE(readOrthographic);
    EXPECT_EQ(ColorRGBA(0.25f, 0.5f, 0.75f, 1.0f), camera->GetBackgroundColor());
    EXPECT_EQ(0.75f, readColor.b);
    // Nothing here sets the event mask, so this is the value a new camera starts with: all bits
    // set, which reads as -1.
    EXPECT_EQ(-1, readEvents);
    EXPECT_EQ(1, readDisplay);
    EXPECT_EQ(-2.0f, readDepth);
}

TEST_F(CameraSettingsBindingsTest, TheTargetTextureIsTheTexturesManagedObjectAndNullOrADestroyedOneClearsIt)
{
    typedef Ref (*Get)(Ref);
    typedef void (*Set)(Ref, Ref);
    Get get = Resolve<Get>("VirelEngine.Camera::get_targetTexture()");
    Set set = Resolve<Set>("VirelEngine.Camera::set_targetTexture(VirelEngine.RenderTexture)");
    ASSERT_TRUE(get && set);
    Camera* camera = MakeCamera("Eye");
    RenderTexture* texture = Object::Produce<RenderTexture>(0, kMemBaseObject);
    const Ref self = Managed(camera);
    const Ref managedTexture = Managed(texture);
    Ref read = nullptr;
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                set(self, managedTexture);
                                read = get(self);
                            }));
    // The native pointer shows that the managed object was mapped back to its texture, and the
    // getter must then hand out that same managed object.
    EXPECT_EQ(texture, camera->GetTargetTexture());
    EXPECT_EQ(managedTexture, read);
    // The managed object remains after this but has no native texture behind it, which is the
    // state the second call passes in.
    Object::Delete(texture);
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                set(self, managedTexture);
                                read = get(self);
                            }));
    // The stored ID is checked and not the pointer, because an ID left over from the deleted
    // texture could also look up as null.
    EXPECT_EQ(0, camera->GetTargetTextureInstanceID());
    EXPECT_EQ(nullptr, read);
}

TEST_F(CameraSettingsBindingsTest, TheMainCameraIsTheEnabledCameraOfTheFirstObjectTaggedMainCamera)
{
    typedef Ref (*GetMain)();
    GetMain main = Resolve<GetMain>("VirelEngine.Camera::get_main()");
    ASSERT_NE(nullptr, main);
    Ref found = nullptr;
    // No camera exists yet, and the getter has to answer null without raising.
    RunAsManaged([&] { found = main(); });
    EXPECT_EQ(nullptr, found);
    MakeCamera("Untagged");
    // Tag 5 is the one the main camera search looks for. This object is tagged first, so it comes
    // before the enabled one.
    Camera* disabled = MakeCamera("Disabled", 5);
    disabled->SetEnabled(false);
    Camera* tagged = MakeCamera("Tagged", 5);
    RunAsManaged([&] { found = main(); });
    // The disabled camera neither is returned nor ends the search, and the untagged one is passed
    // over although it is enabled.
    EXPECT_EQ(Managed(tagged), found);
}

TEST_F(CameraSettingsBindingsTest, TheCameraArrayMustBeThereAndHoldEveryListedCamera)
{
    typedef int32_t (*Count)();
    typedef int32_t (*Fill)(OzmirtArray*);
    Count count = Resolve<Count>("VirelEngine.Camera::get_allCamerasCount()");
    Fill fill = Resolve<Fill>("VirelEngine.Camera::GetAllCameras(VirelEngine.Camera[])");
    ASSERT_TRUE(count && fill);
    Camera* camera = MakeCamera("Eye");
    // Starts at a value no count can have, so a call that never ran is noticed.
    int32_t listed = -1;
    EXPECT_EQ(Raised{}, RunAsManaged([&] { listed = count(); }));
    // A null array raises with the text "(null)", unlike the bare exception with an empty message
    // that a missing receiver gives.
    EXPECT_EQ((Raised{"System.NullReferenceException", "(null)", ""}), RunAsManaged([&] { fill(nullptr); }));
    // One slot more than needed, so the result below can be told apart from the array's length.
    OzmirtArray* cameras = ozmirt_array_new(ozmirt_object_get_class(Managed(camera)), size_t(listed) + 1);
    int32_t written = -1;
    EXPECT_EQ(Raised{}, RunAsManaged([&] { written = fill(cameras); }));
    EXPECT_EQ(listed, written);
}

// On-screen cameras come first in depth order, then the cameras that draw into textures; a short
// array is refused and left as it was.
TEST_F(CameraSettingsBindingsTest, AllCamerasAreTheOnScreenOnesByDepthThenTheTextureCameras)
{
    typedef int32_t (*Count)();
    typedef int32_t (*Fill)(OzmirtArray*);
    Count count = Resolve<Count>("VirelEngine.Camera::get_allCamerasCount()");
    Fill fill = Resolve<Fill>("VirelEngine.Camera::GetAllCameras(VirelEngine.Camera[])");
    ASSERT_TRUE(count && fill);
    ASSERT_NE(nullptr, GetCameraRenderManager());
    int32_t before = -1;
    RunAsManaged([&] { before = count(); });
    // The counts and positions below hold just when no other camera is listed, so a leftover one
    // stops the test here.
    ASSERT_EQ(0, before) << "the test's cameras are the only ones";

    // Depth and texture are set before activation, so the camera already has its final place in
    // the order when it first becomes active.
    auto make = [&](const char* name, float depth, RenderTexture* texture)
    {
        GameObject* go = MakeGameObject(name, nullptr, false);
        Camera* camera = Object::Produce<Camera>(0, kMemBaseObject);
        go->AddComponentInternal(camera);
        camera->SetDepth(depth);
        if (texture != nullptr)
            camera->SetTargetTexture(texture);
        go->Activate();
        return camera;
    };
    RenderTexture* texture = Object::Produce<RenderTexture>(0, kMemBaseObject);
    // Has the lowest depth of the three and is made first, yet belongs last because it draws into
    // a texture.
    Camera* mirror = make("Mirror", -5, texture);
    Camera* front = make("Front", 3, nullptr);
    // Made after the front camera but with a lower depth, so an order by creation would fail.
    Camera* back = make("Back", -1, nullptr);

    int32_t listed = -1;
    EXPECT_EQ(Raised{}, RunAsManaged([&] { listed = count(); }));
    EXPECT_EQ(3, listed);
    OzmirtClass* cameraClass = ozmirt_object_get_class(Managed(front));
    // Four slots for three cameras leave slot 3 free for a marker that the fill must not touch.
    OzmirtArray* cameras = ozmirt_array_new(cameraClass, 4);
    OzmirtObject* marker = Managed(back);
    ManagedRuntime::SetArrayElementReference(cameras, 3, marker);
    int32_t written = -1;
    EXPECT_EQ(Raised{}, RunAsManaged([&] { written = fill(cameras); }));
    EXPECT_EQ(3, written);
    // Depth -1 comes before depth 3, and the texture camera follows in spite of its depth of -5.
    const Object* expected[] = {back, front, mirror};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Managed(const_cast<Object*>(expected[i])),
                  *static_cast<OzmirtObject**>(ozmirt_array_addr(cameras, sizeof(OzmirtObject*), uint32_t(i))))
            << i;
    EXPECT_EQ(marker, *static_cast<OzmirtObject**>(ozmirt_array_addr(cameras, sizeof(OzmirtObject*), 3)))
        << "elements after the last camera keep their values";

    // Two slots cannot hold three cameras, so the call has to refuse it; the message is compared
    // word for word.
    OzmirtArray* shortArray = ozmirt_array_new(cameraClass, 2);
    EXPECT_EQ((Raised{"System.ArgumentException",
                      "Passed in array to fill with cameras is to small to hold the number of cameras. Use "
                      "Camera.allCamerasCount to get the needed size.",
                      ""}),
              RunAsManaged([&] { fill(shortArray); }));
    // A new array holds nulls. The first two cameras would have fitted, so nulls here prove that
    // the length is checked before anything is written.
    for (uint32_t i = 0; i < 2; ++i)
        EXPECT_EQ(nullptr, *static_cast<OzmirtObject**>(ozmirt_array_addr(shortArray, sizeof(OzmirtObject*), i)));
    // The texture sits on no game object, so the test deletes it itself; the cameras stay until
    // the tear-down.
    Object::Delete(texture);
}

// Nothing is hit through the GUI layer, in its camera's viewport or out of it, with or without
// a camera; a receiver that is no live layer raises.
TEST_F(CameraSettingsBindingsTest, TheGUILayersHitTestFindsNoElement)
{
    typedef Ref (*HitTest)(Ref, const ManagedVector3*);
    HitTest hitTest =
        Resolve<HitTest>("VirelEngine.GUILayer::INTERNAL_CALL_HitTest(VirelEngine.GUILayer,VirelEngine.Vector3&)");
    ASSERT_NE(nullptr, hitTest);
    Camera* camera = MakeCamera("Eye");
    GUILayer* layer = Object::Produce<GUILayer>(0, kMemBaseObject);
    // This layer shares its object with a camera, while the second one below sits on an object
    // that has none.
    camera->GetGameObject().AddComponentInternal(layer);
    GameObject* bare = MakeGameObject("Bare");
    GUILayer* alone = Object::Produce<GUILayer>(0, kMemBaseObject);
    bare->AddComponentInternal(alone);
    // The points lie near the lower left corner, left of the screen, and far off to the right.
    for (const ManagedVector3& point :
         {ManagedVector3{10, 10, 0}, ManagedVector3{-5, 3, 0}, ManagedVector3{1e6f, 0, 0}})
    {
        // Starts as a real object, so the null expected below has to come from the call.
        Ref hit = Managed(camera);
        EXPECT_EQ(Raised{}, RunAsManaged([&] { hit = hitTest(Managed(layer), &point); }));
        EXPECT_EQ(nullptr, hit);
        EXPECT_EQ(Raised{}, RunAsManaged([&] { hit = hitTest(Managed(alone), &point); }));
        EXPECT_EQ(nullptr, hit);
    }
    const ManagedVector3 point = {10, 10, 0};
    EXPECT_EQ((Raised{"System.NullReferenceException", "", ""}), RunAsManaged([&] { hitTest(nullptr, &point); }));
    // The camera is a live object but not a layer, so a check for null alone would let it through;
    // it must raise just as the null receiver does.
    EXPECT_EQ((Raised{"System.NullReferenceException", "", ""}),
              RunAsManaged([&] { hitTest(Managed(camera), &point); }));
}

// What a script's render reaches: the camera's last render event, and a render the script asks
// for from inside it.
struct ScriptRenderProbe
{
    // The binding that the callback calls again; it and the receiver must be set before the first
    // render.
    void (*render)(Ref) = nullptr;
    Ref self = nullptr;
    // One run shows two things: the render got as far as the event, and the nested request did not
    // start another.
    int afterEverything = 0;
};
// Counts first and then asks for the same render again. If that request were not ignored, it would
// reach this callback once more and push the count past one.
void NoteAfterEverything(Camera&, void* userData)
{
    ScriptRenderProbe& probe = *static_cast<ScriptRenderProbe*>(userData);
    ++probe.afterEverything;
    probe.render(probe.self);
}

// A script renders a disabled camera once, through to its last render event; a render of the
// same camera asked for while that one runs is ignored.
TEST_F(CameraSettingsBindingsTest, AScriptsRenderDrawsTheCameraOnceEvenWhileItIsDisabled)
{
    ScriptRenderProbe probe;
    probe.render = Resolve<void (*)(Ref)>("VirelEngine.Camera::Render()");
    ASSERT_NE(nullptr, probe.render);
    RecordingGfxDevice device;
    const int kIsValidStateSlot = 149;
    // The answer is in place before the device becomes current, so no query can arrive ahead of
    // it.
    device.SetAnswer(kIsValidStateSlot, true);
    SetGfxDevice(&device);
    // The pass state is global, so it is created just when missing, and the flag makes sure that
    // one set up elsewhere is not destroyed below.
    const bool ownPassState = GetGlobalShaderPassState() == nullptr;
    if (ownPassState)
        CreateGlobalShaderPassState();
    Camera* camera = MakeCamera("Reflection");
    // Being disabled keeps the camera out of regular rendering, so the explicit call is what draws
    // it.
    camera->SetEnabled(false);
    // The probe travels as user data by address; 20 is the event this test takes as the camera's
    // last.
    camera->AddRenderEventCallback(&NoteAfterEverything, &probe, 20);
    probe.self = Managed(camera);
    EXPECT_EQ(Raised{}, RunAsManaged([&] { probe.render(probe.self); }));
    EXPECT_EQ(1, probe.afterEverything);
    // The rendering mark must be gone once the call returns, or later renders of this camera would
    // be ignored as nested ones.
    EXPECT_FALSE(camera->IsRendering());
    if (ownPassState)
        DestroyGlobalShaderPassState();
    // The device is a local variable, so the global pointer to it is cleared before it goes out of
    // scope.
    SetGfxDevice(nullptr);
}
} // namespace
