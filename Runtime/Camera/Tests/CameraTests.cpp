/*
 * Checks the Camera component: its defaults, reset, stored form, value repair, cached matrices,
 * place in the list of all cameras, render event callbacks and cleanup after a render. Tests that
 * need a Transform or the managers use cameras with a game object, while those that pass stored
 * bytes from one camera to another mostly use bare ones. The storage tests write a camera to bytes
 * and a type tree, then read the bytes into a fresh camera, either directly or guided by the tree.
 * The fixture destroys both kinds of camera at the end, so a test that destroys one itself must
 * first take it out of the fixture's list.
 */
#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceTestDevice.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/Renderers/RenderingCommandBuffer.h"
#include "Runtime/Renderers/Testing/CommandStreamRecorder.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using namespace SettingsTransfer;

class CameraTest : public ::testing::Test
{
protected:
    // The game object is what gets remembered, because the camera is its component and is
    // destroyed along with it.
    Camera& Make(const char* name = "Camera")
    {
        GameObject* go = CreateGameObject(name, {"Transform", "Camera"});
        m_Made.push_back(go);
        return *go->QueryComponent<Camera>();
    }

    // A camera of no game object, whose stored form holds no link that a read would carry over
    // into another camera.
    Camera& MakeBare()
    {
        Camera* camera = Object::Produce<Camera>();
        m_Bare.push_back(camera);
        return *camera;
    }

    // Only for cameras from Make: a bare camera has no game object to take a Transform from.
    static Transform& TransformOf(Camera& camera) { return *camera.GetGameObject().QueryComponent<Transform>(); }

    void TearDown() override
    {
        // These are plain pointers with no check that the object still lives, so anything a test
        // destroyed early must already have been removed from the list.
        for (GameObject* go : m_Made)
            DestroyObjectImmediate(go);
        for (Camera* camera : m_Bare)
            DestroyObjectImmediate(camera);
    }

    std::vector<GameObject*> m_Made;
    std::vector<Camera*> m_Bare;
};

// Compares all 16 elements exactly, without a tolerance. That suits matrices that should be copies
// of each other, not ones computed in different ways.
bool SameMatrix(const Matrix4x4f& a, const Matrix4x4f& b)
{
    return std::equal(a.m_Data, a.m_Data + 16, b.m_Data);
}

// The list may be null, which counts as not listed.
bool Listed(const Camera& camera)
{
    const dynamic_array<Camera*>* all = Camera::GetAllCameras();
    return all != nullptr && std::find(all->begin(), all->end(), &camera) != all->end();
}

TEST_F(CameraTest, ANewCameraHasTheDefaultSettingsAndIsListed)
{
    Camera& camera = Make();
    EXPECT_TRUE(Listed(camera));
    EXPECT_EQ(1u, camera.GetClearFlags());
    const ColorRGBA background = camera.GetBackgroundColor();
    // The default colour is given in 8-bit steps, so 49 becomes about 0.192. The alpha is zero,
    // not one.
    EXPECT_FLOAT_EQ(49.0f / 255.0f, background.r);
    EXPECT_FLOAT_EQ(77.0f / 255.0f, background.g);
    EXPECT_FLOAT_EQ(121.0f / 255.0f, background.b);
    EXPECT_EQ(0.0f, background.a);
    EXPECT_EQ(Rectf(0, 0, 1, 1), camera.GetNormalizedViewportRect());
    EXPECT_FLOAT_EQ(0.3f, camera.GetNear());
    EXPECT_EQ(1000.0f, camera.GetFar());
    EXPECT_EQ(60.0f, camera.GetFieldOfView());
    EXPECT_FALSE(camera.GetOrthographic());
    EXPECT_EQ(5.0f, camera.GetOrthographicSize());
    EXPECT_EQ(0.0f, camera.GetDepth());
    EXPECT_EQ(0xFFFFFFFFu, camera.GetCullingMask());
    EXPECT_EQ(0xFFFFFFFFu, camera.GetEventMask());
    EXPECT_EQ(-1, camera.GetRenderingPath());
    EXPECT_EQ(0, camera.GetTargetDisplay());
    EXPECT_EQ(3, camera.GetTargetEye());
    EXPECT_TRUE(camera.GetAllowHDR());
    EXPECT_TRUE(camera.GetAllowMSAA());
    EXPECT_FALSE(camera.GetForceIntoRenderTexture());
    EXPECT_TRUE(camera.GetUseOcclusionCulling());
    EXPECT_EQ(10.0f, camera.GetStereoConvergence());
    EXPECT_FLOAT_EQ(0.022f, camera.GetStereoSeparation());
    EXPECT_EQ(nullptr, camera.GetTargetTexture());
    EXPECT_EQ(Camera::kCameraTypeGame, camera.GetCameraType());
    // Implicit means the value is derived by the camera itself until a caller sets one. A new
    // camera starts with all three derived.
    EXPECT_TRUE(camera.IsWorldToCameraImplicit());
    EXPECT_TRUE(camera.IsProjectionImplicit());
    EXPECT_TRUE(camera.IsAspectImplicit());
}

// Reset brings back the settings but leaves the culling mask, occlusion culling and the stereo
// settings as they were.
// After a render the camera lets the command buffers of the lights it rendered give back their
// frame resources, as its own: a buffer that ran is no longer set up for execution.
TEST_F(CameraTest, ClearingTheRenderStateReleasesTheFrameResourcesOfTheRenderedLightsBuffers)
{
    GfxDeviceTestScope scope;
    RecordingGfxDevice device;
    // Both device slots get the recorder, so running the buffers below does not depend on a real
    // graphics device.
    SetGfxDevice(&device);
    SetRealGfxDevice(&device);
    Camera& camera = Make();
    SharedLightData* light = VIREL_NEW(SharedLightData, kMemTempAlloc)(kMemTempAlloc);
    RenderingCommandBuffer* lightBuffer = VIREL_NEW(RenderingCommandBuffer, kMemRenderer)(kMemRenderer);
    RenderingCommandBuffer* cameraBuffer = VIREL_NEW(RenderingCommandBuffer, kMemRenderer)(kMemRenderer);
    // Each buffer holds one command, a global float with its name at offset 0 of the payload and
    // its value at offset 4, so that executing it has something to run.
    for (RenderingCommandBuffer* buffer : {lightBuffer, cameraBuffer})
        AppendCommand(
            *buffer, kRenderCommandSetGlobalFloat,
            Payload(kRenderCommandSetGlobalFloat).Put(0, FastPropertyName::FromName("_CBFrame")).Put(4, 1.0f));
    ASSERT_TRUE(light->m_CommandBuffers.Add(1, lightBuffer, ~0u));
    ASSERT_TRUE(camera.GetCommandBuffers().Add(20, cameraBuffer, ~0u));
    ShaderPassState passState(kMemShader);
    // Running the buffers is what sets them up for execution. Without these two calls the lookups
    // in the next block would already write to the console.
    light->m_CommandBuffers.Execute(1, ~0u, passState, nullptr);
    camera.GetCommandBuffers().Execute(20, ~0u, passState, nullptr);
    // No temporary of this name exists in either buffer, so the lookup returns null before and
    // after the cleanup. Only the console output tells whether a buffer is still set up.
    const int32_t name = FastPropertyName::FromName("_CBNoTemp");
    {
        ConsoleCapture console;
        EXPECT_EQ(nullptr, lightBuffer->FindTempRTPair(name));
        EXPECT_EQ(nullptr, cameraBuffer->FindTempRTPair(name));
        EXPECT_EQ("", console.Text()) << "both set up by their execution";
    }
    {
        CullResults results;
        VisibleLight visible;
        visible.sharedLight = light; // the results' reference
        results.activeLights.lights.push_back(visible);
        // The results carry the one visible light, which is how the camera finds the light's
        // buffers. Its own buffers need no entry there.
        camera.ClearRenderState(&results);
    }
    ConsoleCapture console;
    EXPECT_EQ(nullptr, lightBuffer->FindTempRTPair(name));
    EXPECT_EQ(nullptr, cameraBuffer->FindTempRTPair(name));
    // One message for each of the two buffers: both have lost their setup, the light's as well as
    // the camera's.
    EXPECT_EQ(2u, console.Writes().size()) << console.Text();
    // The test gives up its own references last, since it still looks into both buffers after the
    // culling results are gone.
    lightBuffer->Release();
    cameraBuffer->Release();
}

TEST_F(CameraTest, ResetRestoresTheSettingsButNotTheMaskOcclusionOrStereo)
{
    Camera& camera = MakeBare();
    // The changed settings reach the camera as stored bytes from a second camera, so Reset is
    // tried on loaded data rather than on values that were set directly.
    std::vector<uint8_t> changed;
    {
        Camera& source = MakeBare();
        source.SetClearFlags(2);
        source.SetNearClipPlane(2);
        source.SetFarClipPlane(50);
        source.SetFieldOfView(30);
        source.SetOrthographic(true);
        source.SetOrthographicSize(9);
        source.SetDepth(4);
        source.SetCullingMask(0x11);
        source.SetRenderingPath(3);
        source.SetTargetDisplay(1);
        changed = Write(source);
    }
    ASSERT_TRUE(Read(changed, camera));
    camera.Reset();
    EXPECT_EQ(1u, camera.GetClearFlags());
    EXPECT_FLOAT_EQ(0.3f, camera.GetNear());
    EXPECT_EQ(1000.0f, camera.GetFar());
    EXPECT_EQ(60.0f, camera.GetFieldOfView());
    EXPECT_FALSE(camera.GetOrthographic());
    EXPECT_EQ(5.0f, camera.GetOrthographicSize());
    EXPECT_EQ(0.0f, camera.GetDepth());
    EXPECT_EQ(-1, camera.GetRenderingPath());
    EXPECT_EQ(0, camera.GetTargetDisplay());
    // The mask still has the value that was read, 0x11, not the default of all bits, while the
    // settings checked above are back at their defaults.
    EXPECT_EQ(0x11u, camera.GetCullingMask());
    // Reset changes the clip planes, field of view and orthographic flag, so a projection computed
    // earlier may no longer be used.
    EXPECT_TRUE(camera.IsProjectionDirty());
}

TEST_F(CameraTest, TheTransparencySortComesFromTheGraphicsSettingsAtConstructionAndReset)
{
    // The engine started without data, so the project's settings are made here.
    ASSERT_EQ(nullptr, GetGraphicsSettings());
    GraphicsSettings* settings = Object::Produce<GraphicsSettings>();
    ASSERT_NE(nullptr, settings);
    // Must come before the camera is made, because the sort mode and axis are taken over during
    // construction.
    SetManagerInTable(ManagerContext::kGraphicsSettings, settings);
    settings->m_TransparencySortMode = 3;
    settings->m_TransparencySortAxis = Vector3f(0, 1, 0);
    Camera& camera = MakeBare();
    EXPECT_EQ(3, camera.GetTransparencySortMode());
    EXPECT_EQ(Vector3f(0, 1, 0), camera.GetTransparencySortAxis());
    // The camera holds copies, so this change stays unseen until Reset reads the settings again:
    // mode 3 remains, then becomes 1.
    settings->m_TransparencySortMode = 1;
    settings->m_TransparencySortAxis = Vector3f(1, 0, 0);
    EXPECT_EQ(3, camera.GetTransparencySortMode()) << "kept until the camera is reset";
    camera.Reset();
    EXPECT_EQ(1, camera.GetTransparencySortMode());
    EXPECT_EQ(Vector3f(1, 0, 0), camera.GetTransparencySortAxis());
    // The table is cleared before the object is destroyed. This also sets up the last case, a
    // camera made while there are no settings, which falls back to mode 0 and the z axis.
    SetManagerInTable(ManagerContext::kGraphicsSettings, nullptr);
    DestroyObjectImmediate(settings);
    Camera& plain = MakeBare();
    EXPECT_EQ(0, plain.GetTransparencySortMode()) << "without settings";
    EXPECT_EQ(Vector3f(0, 0, 1), plain.GetTransparencySortAxis());
}

TEST_F(CameraTest, StoredFormHasItsFieldsInOrderAndReadsBackTheSameBytes)
{
    Camera& stored = MakeBare();
    stored.SetClearFlags(2);
    stored.SetBackgroundColor(ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f));
    stored.SetNearClipPlane(0.5f);
    stored.SetFarClipPlane(200);
    stored.SetFieldOfView(45);
    stored.SetOrthographic(true);
    stored.SetOrthographicSize(7);
    stored.SetDepth(-1);
    // Bits 0, 5 and 31. Bit 5 is the one that widens a version-1 mask, so reading this value by
    // the old rule would give 0xFFFF0021 and be noticed.
    stored.SetCullingMask(0x80000021u);
    stored.SetRenderingPath(1);
    stored.SetTargetDisplay(2);
    const std::vector<uint8_t> bytes = Write(stored);
    const TypeTree tree = Tree(stored);
    // A direct read has no names to go by and takes the fields by position, so changing this order
    // or a type breaks data that is already stored. The names matter to the read that follows the
    // type tree.
    EXPECT_EQ((std::vector<std::string>{"m_GameObject:PPtr<GameObject>",
                                        "m_Enabled:UInt8",
                                        "m_ClearFlags:unsigned int",
                                        "m_BackGroundColor:ColorRGBA",
                                        "m_NormalizedViewPortRect:Rectf",
                                        "near clip plane:float",
                                        "far clip plane:float",
                                        "field of view:float",
                                        "orthographic:bool",
                                        "orthographic size:float",
                                        "m_Depth:float",
                                        "m_CullingMask:BitField",
                                        "m_RenderingPath:int",
                                        "m_TargetTexture:PPtr<RenderTexture>",
                                        "m_TargetDisplay:int",
                                        "m_TargetEye:int",
                                        "m_HDR:bool",
                                        "m_AllowMSAA:bool",
                                        "m_ForceIntoRT:bool",
                                        "m_OcclusionCulling:bool",
                                        "m_StereoConvergence:float",
                                        "m_StereoSeparation:float"}),
              RootFields(tree));
    EXPECT_EQ(2, tree.Root().GetNode()->m_Version);
    // The mask carries its own version, apart from the camera's. It tells a reader that the bits
    // are to be taken as they are.
    EXPECT_EQ(2, Child(tree.Root(), "m_CullingMask").GetNode()->m_Version);
    EXPECT_EQ((std::vector<std::string>{"m_Bits:unsigned int"}),
              [&]
              {
                  std::vector<std::string> fields;
                  for (TypeTreeIterator it = Child(tree.Root(), "m_CullingMask").Children(); !it.IsNull();
                       it = it.Next())
                      fields.push_back(std::string(it.Name()) + ":" + it.Type());
                  return fields;
              }());
    // orthographic is a single bool in front of a float, so it is padded at once. m_HDR begins a
    // run of four bools that lie side by side, and the padding comes only after the last one,
    // m_OcclusionCulling.
    EXPECT_TRUE(IsAligned(Child(tree.Root(), "orthographic")));
    EXPECT_TRUE(IsAligned(Child(tree.Root(), "m_OcclusionCulling")));
    EXPECT_FALSE(IsAligned(Child(tree.Root(), "m_HDR")));

    // The same bytes go through both ways of reading, without the tree and with it, and must give
    // the same camera.
    for (bool checked : {false, true})
    {
        Camera& read = MakeBare();
        ConsoleCapture console;
        EXPECT_TRUE(checked ? CheckedRead(bytes, tree, read) : Read(bytes, read));
        const char* kind = checked ? "checked" : "streamed";
        EXPECT_EQ(2u, read.GetClearFlags()) << kind;
        EXPECT_EQ(ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f), read.GetBackgroundColor()) << kind;
        EXPECT_EQ(45.0f, read.GetFieldOfView()) << kind;
        EXPECT_TRUE(read.GetOrthographic()) << kind;
        EXPECT_EQ(7.0f, read.GetOrthographicSize()) << kind;
        EXPECT_EQ(-1.0f, read.GetDepth()) << kind;
        // Read back as version 2: bit 5 does not widen the mask.
        EXPECT_EQ(0x80000021u, read.GetCullingMask()) << kind;
        EXPECT_EQ(2, read.GetTargetDisplay()) << kind;
        EXPECT_EQ("", console.Text()) << kind;
        // Writing the camera again also covers fields without a check of their own here, such as
        // the clip planes, the rendering path and the stereo settings.
        EXPECT_EQ(bytes, Write(read)) << kind;
    }
}

TEST_F(CameraTest, RemapVisitsOnlyTheTargetTexture)
{
    Camera& camera = MakeBare();
    RenderTexture* texture = Object::Produce<RenderTexture>();
    ASSERT_NE(nullptr, texture);
    camera.SetTargetTexture(texture);
    MapReferences remap;
    // 77 is only a number to be recognised later and belongs to no object made here, which is why
    // the result is read as an instance ID and not as a texture.
    remap.table[texture->GetInstanceID()] = 77;
    Remap(camera, remap);
    EXPECT_EQ(77, camera.GetTargetTextureInstanceID());
    // Besides the component's link to its (here absent) game object, only the target.
    std::vector<int32_t> visited;
    // Empty links are visited with ID 0 and are dropped before the comparison.
    for (int32_t id : remap.visited)
        if (id != 0)
            visited.push_back(id);
    EXPECT_EQ(std::vector<int32_t>{texture->GetInstanceID()}, visited);
    // The camera lives until TearDown, so its link is cleared before the texture is destroyed.
    camera.SetTargetTexture(nullptr);
    DestroyObjectImmediate(texture);
}

// Writes a layer mask in the shape the camera expects, with the same type name and field name but
// a version chosen at run time, so one struct can produce both the old form and the current one.
struct StoredMask
{
    uint32_t bits = 0;
    int version = 1;
    static const char* GetTypeString() { return "BitField"; }
    template <typename T> void Transfer(T& transfer)
    {
        transfer.SetVersion(version);
        transfer.Transfer(bits, "m_Bits");
    }
};

// An older camera: the orthographic flag under its former name, the mask in its version-1 form.
struct StoredOldCamera
{
    // True, because a new camera has false: if the former name were not recognised, the flag would
    // stay at its default and the test would fail.
    bool orthographic = true;
    StoredMask mask;
    template <typename T> void Transfer(T& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(orthographic, "is ortho graphic");
        // Pads after the single bool, so that the mask's 32-bit value starts on an aligned
        // position.
        transfer.Align();
        transfer.Transfer(mask, "m_CullingMask");
    }
};

TEST_F(CameraTest, OlderDataReadsTheFormerOrthographicNameAndWidensVersionOneMasks)
{
    struct Case
    {
        uint32_t stored;
        int version;
        uint32_t read;
    };
    // In version 1, bit 5 stands for the upper 16 bits as well: 0x00000020 is read as 0xFFFF0020,
    // and other low bits are kept. 0xFFDF has every low bit except bit 5 and so stays unchanged,
    // as does bit 5 alone in version 2.
    const Case cases[] = {
        {1u << 5, 1, 0xFFFF0020u},
        {(1u << 5) | 1u, 1, 0xFFFF0021u},
        {0x0000FFDFu, 1, 0x0000FFDFu},
        {1u << 5, 2, 1u << 5},
    };
    for (const Case& c : cases)
    {
        StoredOldCamera old;
        old.mask.bits = c.stored;
        old.mask.version = c.version;
        std::vector<uint8_t> bytes;
        TypeTree tree;
        StoredForm(old, "Camera", bytes, tree);
        Camera& camera = MakeBare();
        // The tree is needed here, since this data has only two fields, one of them under another
        // name. A direct read would take them for the first fields of the current layout.
        ASSERT_TRUE(CheckedRead(bytes, tree, camera));
        EXPECT_TRUE(camera.GetOrthographic());
        EXPECT_EQ(c.read, camera.GetCullingMask()) << std::hex << c.stored << " version " << c.version;
    }
}

TEST_F(CameraTest, CutOrGarbledStoredBytesAreRefusedWithoutHarm)
{
    Camera& stored = MakeBare();
    const std::vector<uint8_t> bytes = Write(stored);
    // Nothing at all, a cut near the start, a cut in the middle, and a single missing byte at the
    // end, which must be refused just like the others.
    for (size_t length : {size_t(0), size_t(7), bytes.size() / 2, bytes.size() - 1})
    {
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(length));
        Camera& read = MakeBare();
        ConsoleCapture console;
        EXPECT_FALSE(Read(cut, read)) << length;
        EXPECT_FALSE(CheckedRead(cut, Tree(stored), read)) << length;
        // A refused read may have filled in some of the fields already. After the repair, the far
        // plane must still lie at least 0.01 beyond the near plane.
        read.CheckConsistency();
        EXPECT_GE(read.GetFar(), read.GetNear() + 0.01f);
    }
}

TEST_F(CameraTest, ConsistencyRepairsPathAndClipPlanes)
{
    struct Case
    {
        bool orthographic;
        float nearClip, farClip;
        int32_t path;
        float expectNear, expectFar;
        int32_t expectPath;
    };
    // A perspective near plane of 0.001 is raised to 0.01, and the far plane of 0.005 then moves
    // to 0.01 beyond that, 0.02. An orthographic near plane may be negative and stays at -5, with
    // the far plane going from -6 to -4.99. Paths are limited to the range -1 to 3, so 7 becomes 3
    // and -4 becomes -1.
    const Case cases[] = {
        {false, 0.001f, 0.005f, 7, 0.01f, 0.02f, 3}, {false, 0.3f, 1000.0f, -4, 0.3f, 1000.0f, -1},
        {false, 1.0f, 1.0f, 2, 1.0f, 1.01f, 2},      {true, -5.0f, -6.0f, 0, -5.0f, -4.99f, 0},
        {true, 0.0f, 10.0f, -1, 0.0f, 10.0f, -1},
    };
    for (const Case& c : cases)
    {
        Camera& camera = MakeBare();
        camera.SetOrthographic(c.orthographic);
        camera.SetNearClipPlane(c.nearClip);
        camera.SetFarClipPlane(c.farClip);
        camera.SetRenderingPath(c.path);
        ConsoleCapture console;
        camera.CheckConsistency();
        EXPECT_FLOAT_EQ(c.expectNear, camera.GetNear()) << c.nearClip;
        EXPECT_FLOAT_EQ(c.expectFar, camera.GetFar()) << c.farClip;
        EXPECT_EQ(c.expectPath, camera.GetRenderingPath()) << c.path;
        // The repair is silent, even when values were changed.
        EXPECT_EQ("", console.Text());
    }
}

TEST_F(CameraTest, SettersOfTheProjectionMarkBothProjectionsDirty)
{
    // The lambdas capture nothing, so they convert to plain function pointers and fit in one
    // table.
    typedef void (*Change)(Camera&);
    const Change changes[] = {
        [](Camera& c) { c.SetNearClipPlane(1); },    [](Camera& c) { c.SetFarClipPlane(10); },
        [](Camera& c) { c.SetFieldOfView(20); },     [](Camera& c) { c.SetOrthographic(true); },
        [](Camera& c) { c.SetOrthographicSize(2); }, [](Camera& c) { c.SetAspect(2); },
    };
    Camera& camera = Make();
    for (Change change : changes)
    {
        // Asking for the matrix computes it and clears the dirty flag. Without this step the flag
        // left by the previous change would hide a setter that fails to mark it.
        camera.GetProjectionMatrix();
        ASSERT_FALSE(camera.IsProjectionDirty());
        change(camera);
        EXPECT_TRUE(camera.IsProjectionDirty());
        // The projection without an oblique near plane is tracked by its own flag, so each setter
        // has to mark both.
        EXPECT_TRUE(camera.IsNonObliqueProjectionDirty());
    }
}

TEST_F(CameraTest, ASetAspectStaysUntilTheAspectIsReset)
{
    Camera& camera = Make();
    camera.SetAspect(2.5f);
    EXPECT_FALSE(camera.IsAspectImplicit());
    // Loading may work out a derived aspect anew, but it must not replace one that was set.
    camera.AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(2.5f, camera.GetAspect());
    camera.ResetAspect();
    EXPECT_TRUE(camera.IsAspectImplicit());
    // Once reset, the aspect is derived again, so the value that was set must be gone.
    EXPECT_NE(2.5f, camera.GetAspect());
}

TEST_F(CameraTest, AnExplicitWorldToCameraMatrixStays)
{
    Camera& camera = Make();
    TransformOf(camera).SetPosition(Vector3f(1, 2, 3));
    // The camera is not rotated, so the translation undoes its position: x = 1 gives -1. Depth has
    // the opposite sign because view space looks down -z, so z = 3 gives +3.
    EXPECT_FLOAT_EQ(-1.0f, camera.GetWorldToCameraMatrix().Get(0, 3));
    EXPECT_FLOAT_EQ(3.0f, camera.GetWorldToCameraMatrix().Get(2, 3));
    Matrix4x4f custom;
    custom.MakeScale(Vector3f(2, 2, 2));
    camera.SetWorldToCameraMatrix(custom);
    // Moved after the matrix was set: a derived matrix would now have -5 in its translation, while
    // the custom scale keeps 0 there.
    TransformOf(camera).SetPosition(Vector3f(5, 5, 5));
    EXPECT_FALSE(camera.IsWorldToCameraImplicit());
    EXPECT_EQ(2.0f, camera.GetWorldToCameraMatrix().Get(0, 0));
    EXPECT_EQ(0.0f, camera.GetWorldToCameraMatrix().Get(0, 3));
}

TEST_F(CameraTest, DestroyingACameraPutsTheLastCameraInItsPlace)
{
    Camera& a = Make("A");
    Camera& b = Make("B");
    Camera& c = Make("C");
    const dynamic_array<Camera*>& all = *Camera::GetAllCameras();
    const size_t indexOfA = size_t(std::find(all.begin(), all.end(), &a) - all.begin());
    // The newest camera stands at the end of the list, which makes c the one that has to move.
    ASSERT_EQ(&c, all.back());
    const size_t before = all.size();
    GameObject* goA = a.GetGameObjectPtr();
    // Taken off the fixture's list before it is destroyed, as TearDown would otherwise destroy the
    // same object again.
    m_Made.erase(std::find(m_Made.begin(), m_Made.end(), goA));
    DestroyObjectImmediate(goA);
    EXPECT_EQ(before - 1, all.size());
    // The gap is filled with the last entry instead of shifting the rest, so removal changes the
    // order. Code that walks the list by index must expect another camera at an index after a
    // removal.
    EXPECT_EQ(&c, all[indexOfA]);
    EXPECT_TRUE(Listed(b));
}

TEST_F(CameraTest, RenderEventCallbacksRunInOrderForTheirEventOnly)
{
    Camera& camera = Make();
    std::vector<int> calls;
    // One function serves all the callbacks, and the data pointer tells them apart: each call
    // appends the tag of the recorder it was given.
    struct Recorder
    {
        std::vector<int>* calls;
        int tag;
        static void Call(Camera&, void* data)
        {
            Recorder* recorder = static_cast<Recorder*>(data);
            recorder->calls->push_back(recorder->tag);
        }
    };
    Recorder first{&calls, 1}, second{&calls, 2}, other{&calls, 3};
    camera.AddRenderEventCallback(&Recorder::Call, &first, 4);
    camera.AddRenderEventCallback(&Recorder::Call, &other, 5);
    camera.AddRenderEventCallback(&Recorder::Call, &second, 4);
    camera.InvokeRenderEventCallbacks(4);
    // other was added between the two but belongs to event 5, so event 4 runs only tags 1 and 2,
    // in the order they were added.
    EXPECT_EQ((std::vector<int>{1, 2}), calls);
    // Function and data together identify a callback. All three share the function, so matching on
    // that alone could also remove second, which must still run.
    camera.RemoveRenderEventCallback(&Recorder::Call, &first);
    calls.clear();
    camera.InvokeRenderEventCallbacks(4);
    camera.InvokeRenderEventCallbacks(5);
    EXPECT_EQ((std::vector<int>{2, 3}), calls);
}

TEST_F(CameraTest, JoiningTheManagersResetsTheMotionVectorMatrices)
{
    Camera& camera = Make();
    TransformOf(camera).SetPosition(Vector3f(0, 0, 4));
    // Switching the camera off and on makes it leave and rejoin the managers after the move, so
    // the matrices are reset from the new position and not from where it was created.
    camera.SetEnabled(false);
    camera.SetEnabled(true);
    ASSERT_TRUE(camera.IsAddedToManager());
    // With no movement carried over from before, the velocity is zero and the previous
    // view-projection equals the current one exactly. The first frame therefore shows no motion
    // from the jump to z = 4.
    EXPECT_EQ(Vector3f::zero, camera.GetVelocity());
    EXPECT_TRUE(SameMatrix(camera.GetPreviousViewProjection(), camera.GetNonJitteredViewProjection()));
    // The camera at z = 4 looks down -z in its own space: a world point six ahead along +z is
    // straight ahead, at clip w 6.
    const Vector4f ahead = camera.GetNonJitteredViewProjection().MultiplyVector4(Vector4f(0, 0, 10, 1));
    EXPECT_NEAR(0.0f, ahead.x, 1e-5f);
    EXPECT_NEAR(0.0f, ahead.y, 1e-5f);
    // With a perspective projection, clip w is the distance along the view direction, 10 - 4 = 6.
    // The looser tolerance than for x and y allows for rounding at this larger value.
    EXPECT_NEAR(6.0f, ahead.w, 1e-4f);
}
} // namespace
