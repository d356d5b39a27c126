// The GUI layer and GUI textures without drawing pixels: the layer's drawing order, layer mask and
// sRGB state, its hit test's edges, layer and id rules, DrawGUITexture's vertices, indices,
// properties, pass rules and messages, and the pixel alignment. What they draw is checked on the
// devices by GUIImageTests.cpp.

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/GUIElement.h"
#include "Runtime/Camera/GUILayer.h"
#include "Runtime/Camera/GUITexture.h"
#include "Runtime/Camera/Tests/TestGUIElement.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Materials/Testing/MaterialTestSupport.h"
#include "Runtime/Meshes/Testing/DrawingRecordingDevice.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Rounding goes to the next pixel at .5, upward even for negative numbers, and it is the near and
// far edges that are rounded, with the size as their difference. In the third case x -0.5 becomes
// 0, while y runs from -1.6 to 1.4, which gives -2 and 1 and so keeps the height 3. In the last
// case the far x is 2 - 4 = -2, so a negative width passes through, and the far y 3.2 falls back
// to 3, which leaves no height.
TEST(GUIAlignment, RectsAndPointsRoundTheirCornersHalfUp)
{
    const struct
    {
        Rectf in, out;
    } rects[] = {
        {{0.5f, 0.5f, 10.0f, 10.0f}, {1.0f, 1.0f, 10.0f, 10.0f}},
        // The far edge 10.6 rounds to 11, so the width grows.
        {{0.4f, 0.4f, 10.2f, 10.2f}, {0.0f, 0.0f, 11.0f, 11.0f}},
        {{-0.5f, -1.6f, 0.0f, 3.0f}, {0.0f, -2.0f, 0.0f, 3.0f}},
        {{2.0f, 3.0f, -4.0f, 0.2f}, {2.0f, 3.0f, -4.0f, 0.0f}},
    };
    for (const auto& c : rects)
    {
        const Rectf r = GUIAlignRectToPixels(c.in);
        EXPECT_EQ(c.out.x, r.x);
        EXPECT_EQ(c.out.y, r.y);
        EXPECT_EQ(c.out.width, r.width);
        EXPECT_EQ(c.out.height, r.height);
    }
    // The two halves tell this rounding from others: rounding half to even would turn 2.5 into 2,
    // and rounding half away from zero would turn -2.5 into -3.
    const Vector2f p = GUIAlignPointToPixels(Vector2f(2.5f, -2.5f));
    EXPECT_EQ(3.0f, p.x);
    EXPECT_EQ(-2.0f, p.y);
}

// The global pass state, made for the test when the engine has none.
struct GlobalPassStateGuard
{
    void Create()
    {
        // Remembers whether this guard made the state, so that Destroy leaves alone one that was
        // there before.
        owned = GetGlobalShaderPassState() == nullptr;
        if (owned)
            CreateGlobalShaderPassState();
    }
    void Destroy()
    {
        if (owned)
            DestroyGlobalShaderPassState();
        // Cleared so that a second Destroy does nothing.
        owned = false;
    }
    bool owned = false;
};

// The screen hook is a plain function without a context argument, so the size it reports lives
// here. The hit test's numbers depend on these 200 x 100 pixels.
int s_ScreenWidth = 200;
int s_ScreenHeight = 100;
bool GUIScreenSize(int& width, int& height)
{
    width = s_ScreenWidth;
    height = s_ScreenHeight;
    return true;
}

// Keeps the sRGB-write state it is given.
class SRGBRecordingDevice : public DrawingRecordingDevice
{
public:
    // Forwards to the base class first, so what the base does on the call still happens, and then
    // keeps the value for GetSRGBWrite.
    void SetSRGBWrite(bool enable) override
    {
        DrawingRecordingDevice::SetSRGBWrite(enable);
        m_SRGBWrite = enable;
    }
    bool GetSRGBWrite() override
    {
        // Called for the base class's own handling; its result is dropped because the answer comes
        // from the value kept by SetSRGBWrite.
        DrawingRecordingDevice::GetSRGBWrite();
        return m_SRGBWrite;
    }

private:
    bool m_SRGBWrite = false;
};

// Puts a camera and a GUI layer on one object, over a recording device and a screen of fixed size.
// Elements made by Element() join a static set and log their draws in a static list, so both are
// cleaned between tests.
class GUILayerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The hooks are process-wide, so the earlier ones are kept and put back as the last step
        // of TearDown. The test's hooks are static because their address is handed over and has to
        // outlive SetUp.
        m_SavedScreenSize = &GetRenderTextureScreenHooks();
        static const RenderTextureScreenHooks kTestScreen = {&GUIScreenSize};
        SetRenderTextureScreenHooks(&kTestScreen);
        m_Device.Install();
        m_PassStateGuard.Create();
        TestGUIElement::Log().clear();
        // The layer finds its camera on its own object, so both components sit together here; the
        // hit test's last case shows a layer without one.
        GameObject* go = Keep(CreateGameObject("Eye", {"Transform", "Camera", "GUILayer"}));
        m_Camera = go->QueryComponent<Camera>();
        m_Layer = go->QueryComponent<GUILayer>();
        // Left over by earlier tests: elements destroyed leave with their pending removals.
        GUIElementSet::ApplyPendingChanges();
    }
    void TearDown() override
    {
        // TearDown undoes SetUp in reverse: objects, then the pass state, the device and the
        // screen hooks. Ids are kept rather than pointers, so an object that a test has already
        // destroyed is skipped when its lookup gives null.
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            if (Object* object = Object::IDToPointer(*it))
                DestroyObjectImmediate(object);
        // Destroying an element queues its removal; applying the queue here keeps this test's ids
        // out of the next test's set.
        GUIElementSet::ApplyPendingChanges();
        m_PassStateGuard.Destroy();
        m_Device.Uninstall();
        SetRenderTextureScreenHooks(m_SavedScreenSize);
    }
    // Registers an object for destruction in TearDown and returns it, so that calls can be
    // chained.
    GameObject* Keep(GameObject* go)
    {
        m_Made.push_back(go->GetInstanceID());
        return go;
    }
    // Makes an element on an object of its own. The position's z is the drawing depth and the
    // object's layer is what masks are compared with. The object is kept for TearDown, so the
    // returned reference holds until then unless the test destroys the element itself.
    TestGUIElement& Element(const Rectf& rect, float z, uint32_t layer = 0)
    {
        GameObject* go = Keep(CreateGameObject("Element", {"Transform"}));
        go->SetLayer(layer);
        go->QueryComponent<Transform>()->SetLocalPosition(Vector3f(0.0f, 0.0f, z));
        TestGUIElement* element = static_cast<TestGUIElement*>(AddComponent(*go, TestGUIElement::GetTypeStatic()));
        EXPECT_NE(nullptr, element);
        element->screenRect = rect;
        return *element;
    }
    // The log grows as elements draw, so the order of these ids is the drawing order.
    std::vector<int32_t> DrawnIds() const
    {
        std::vector<int32_t> ids;
        for (const TestGUIElement::Drawn& drawn : TestGUIElement::Log())
            ids.push_back(drawn.instanceId);
        return ids;
    }

    SRGBRecordingDevice m_Device;
    GlobalPassStateGuard m_PassStateGuard;
    ShaderPassState m_PassState{kMemShader};
    Camera* m_Camera = nullptr;
    GUILayer* m_Layer = nullptr;
    std::vector<int32_t> m_Made;
    const RenderTextureScreenHooks* m_SavedScreenSize = nullptr;
};

TEST_F(GUILayerTest, ElementsDrawBackToFrontWhenTheirLayerIsInTheMaskWithSRGBWritingOff)
{
    // Made in an order that differs from their depths: sorted by ascending z they are back (-1),
    // hidden (0), middle (2) and front (5), so drawing in order of creation would fail.
    TestGUIElement& front = Element(Rectf(0, 0, 10, 10), 5.0f);
    TestGUIElement& back = Element(Rectf(0, 0, 10, 10), -1.0f);
    TestGUIElement& middle = Element(Rectf(0, 0, 10, 10), 2.0f, 3);
    TestGUIElement& hidden = Element(Rectf(0, 0, 10, 10), 0.0f, 4);
    EXPECT_EQ(4u, GUIElementSet::GetPendingChangeCount()) << "joining is queued until the layer draws";

    // Turned on beforehand, so that both the switch to off during the draws and the return to on
    // afterwards can be seen.
    m_Device.SetSRGBWrite(true);
    const Rectf cameraRect(4.0f, 8.0f, 100.0f, 50.0f);
    // The mask has all bits but bit 4, which drops the hidden element on layer 4 and keeps the
    // middle one on layer 3.
    GUILayer::Render(~(1u << 4), m_PassState, cameraRect);
    EXPECT_EQ(0u, GUIElementSet::GetPendingChangeCount());
    EXPECT_EQ((std::vector<int32_t>{back.GetInstanceID(), middle.GetInstanceID(), front.GetInstanceID()}), DrawnIds());
    for (const TestGUIElement::Drawn& drawn : TestGUIElement::Log())
    {
        EXPECT_FALSE(drawn.sRGBWrite);
        EXPECT_EQ(cameraRect.x, drawn.cameraRect.x);
        EXPECT_EQ(cameraRect.height, drawn.cameraRect.height);
    }
    EXPECT_TRUE(m_Device.GetSRGBWrite()) << "the sRGB-write state comes back";

    // A disabled element leaves the set at the next draw; a destroyed one too.
    TestGUIElement::Log().clear();
    middle.SetEnabled(false);
    DestroyObjectImmediate(&hidden);
    // With all layers in the mask, a missing element is missing because it left the set and not
    // because its layer was masked out.
    GUILayer::Render(~0u, m_PassState, cameraRect);
    EXPECT_EQ((std::vector<int32_t>{back.GetInstanceID(), front.GetInstanceID()}), DrawnIds());
    size_t count = 0;
    // GetIds reports the size of the set through its argument: four joined, one was disabled and
    // one destroyed, so two remain.
    GUIElementSet::GetIds(count);
    EXPECT_EQ(2u, count);
}

// A camera draws its layer over its pixel rectangle; while the device draws both eyes in one
// pass, over the left eye's viewport with the mono matrices mirrored into both eyes for the call.
TEST_F(GUILayerTest, ACameraDrawsItsLayerOverItsRectOrTheLeftEyeWhileBothEyesDrawInOnePass)
{
    TestGUIElement& element = Element(Rectf(0, 0, 10, 10), 0.0f);
    // Starts as true so that the first check for false also proves that the callback ran. The
    // second pass then expects true, the opposite of what the first one left.
    bool mirroredWhileDrawn = true;
    element.draw = [&](const Rectf&, ShaderPassState&) { mirroredWhileDrawn = GetGfxDevice().GetStereoMirrorsMono(); };
    GUILayer::RenderForCamera(*m_Camera, m_PassState);
    ASSERT_EQ(1u, TestGUIElement::Log().size());
    EXPECT_EQ(m_Camera->GetPixelRect(), TestGUIElement::Log()[0].cameraRect);
    EXPECT_FALSE(mirroredWhileDrawn);

    for (int slot : {36, 228})
        m_Device.SetPassThrough(slot, true);
    // The viewports differ in x alone, 8 against 40, so the logged rectangle tells which eye was
    // taken.
    m_Device.SetStereoViewport(kStereoscopicEyeLeft, RectInt{8, 4, 32, 24});
    m_Device.SetStereoViewport(kStereoscopicEyeRight, RectInt{40, 4, 32, 24});
    m_Device.SetStereoMode(kStereoRenderingSinglePass);
    TestGUIElement::Log().clear();
    GUILayer::RenderForCamera(*m_Camera, m_PassState);
    ASSERT_EQ(1u, TestGUIElement::Log().size());
    EXPECT_EQ(Rectf(8, 4, 32, 24), TestGUIElement::Log()[0].cameraRect);
    EXPECT_TRUE(mirroredWhileDrawn);
    EXPECT_FALSE(GetGfxDevice().GetStereoMirrorsMono()) << "as it was before";

    // A disabled layer draws nothing.
    m_Layer->SetEnabled(false);
    TestGUIElement::Log().clear();
    GUILayer::RenderForCamera(*m_Camera, m_PassState);
    EXPECT_TRUE(TestGUIElement::Log().empty());
    m_Device.SetStereoMode(kStereoRenderingOff);
}

TEST_F(GUILayerTest, TheHitTestTakesTheNearestElementInsideTheViewport)
{
    // The camera covers the screen's right half: screen x 100..200 maps onto 0..200 of the test
    // points, y 0..100 onto 0..100.
    m_Camera->SetNormalizedViewportRect(Rectf(0.5f, 0.0f, 0.5f, 1.0f));
    // The rectangles overlap on purpose. Test points with x from 50 up to 100 and y below 50 lie
    // in low, high and other together; high and other share rectangle and depth, so nothing but
    // their ids can separate them.
    TestGUIElement& low = Element(Rectf(0, 0, 100, 50), 1.0f);
    TestGUIElement& high = Element(Rectf(50, 0, 50, 50), 3.0f);
    TestGUIElement& other = Element(Rectf(50, 0, 50, 50), 3.0f);
    // The expected winner is worked out from the ids, so the test does not rely on later objects
    // getting higher ones.
    GUIElement* tie = high.GetInstanceID() < other.GetInstanceID() ? &high : &other;
    // Covers the whole screen at the highest z, so it would win each hit inside the viewport if
    // layer 2 were not left out.
    TestGUIElement& ignored = Element(Rectf(0, 0, 200, 100), 9.0f, 2);
    // A single pixel in the far corner. Screen point (199.6, 99.6) becomes (199.2, 99.6), which
    // lies within 199..200 and 99..100.
    TestGUIElement& edge = Element(Rectf(199, 99, 1, 1), 0.0f);
    (void)ignored;
    EXPECT_EQ(nullptr, m_Layer->HitTest(Vector2f(120, 10))) << "pending joins are not applied by a hit test";
    // A mask of zero draws no element but still applies the queued joins, which the hit tests
    // below need.
    GUILayer::Render(0u, m_PassState, m_Camera->GetPixelRect());

    // A screen x becomes (x - 100) / 100 * 200, so 110 gives 20 and 140 gives 80; y stays as it
    // is. Near edges count as inside and far edges as outside, for the viewport as well as for the
    // elements.
    const struct
    {
        Vector2f screen;
        GUIElement* expected;
    } cases[] = {
        {{110, 10}, &low},      // test point (20, 10)
        {{140, 10}, tie},       // (80, 10): the higher z, and of two equal, the lower id
        {{150, 10}, nullptr},   // (100, 10): the far edge of both rectangles is outside
        {{100, 0}, &low},       // the viewport's left and bottom edges are tested
        {{200, 50}, nullptr},   // its right edge is outside the viewport
        {{150, 100}, nullptr},  // and its top edge
        {{99.9f, 10}, nullptr}, // left of the viewport
        {{199.6f, 99.6f}, &edge},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, m_Layer->HitTest(c.screen)) << c.screen.x << ", " << c.screen.y;

    // Layer 2 is left out, but other layers follow the camera's mask.
    m_Camera->SetCullingMask(~1u);
    // At this point the three candidates are on layer 0, which the mask now drops. The element on
    // layer 2 is in the mask and covers the point, yet it is still not hit.
    EXPECT_EQ(nullptr, m_Layer->HitTest(Vector2f(140, 10)));

    // A layer without a camera hits nothing.
    GameObject* bare = Keep(CreateGameObject("Bare", {"Transform"}));
    // Attached directly to an object that has a transform and no camera.
    GUILayer* alone = Object::Produce<GUILayer>(0, kMemBaseObject);
    bare->AddComponentInternal(alone);
    m_Camera->SetCullingMask(~0u);
    // With the full mask back, the camera's own layer hits low at this point, so the null from the
    // other layer is owed to its missing camera.
    EXPECT_EQ(&low, m_Layer->HitTest(Vector2f(110, 10)));
    EXPECT_EQ(nullptr, alone->HitTest(Vector2f(110, 10)));
}

// A device whose dynamic VBO keeps the chunks it draws, for a material of a chosen pass count.
class DrawGUITextureTest : public material_test::MaterialShaderTest
{
protected:
    // The buffer factory is set before the base SetUp, so a dynamic VBO made there or later is a
    // MemoryDynamicVBO. VBO() depends on this, because its cast is unchecked.
    void SetUp() override
    {
        m_Device.makeDynamicVBO = [] { return new MemoryDynamicVBO(); };
        MaterialShaderTest::SetUp();
        m_PassStateGuard.Create();
        m_Texture = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
        // Width and height differ, so a texel is 1/16 wide and 1/8 high and a mix-up of the two
        // axes shows in the texture coordinates.
        ASSERT_TRUE(m_Texture->InitTexture(16, 8, kTexFormatRGBA32, 0, 1));
        ASSERT_NE(nullptr, m_Device.GetDynamicVBO());
        ASSERT_NE(nullptr, GetGlobalShaderPassState());
    }
    MemoryDynamicVBO& VBO() { return *static_cast<MemoryDynamicVBO*>(m_Device.GetDynamicVBO()); }
    // Takes the common test shader, replaces the passes of its first subshader with the wanted
    // number and makes a material of it. The name is set on the material too, since the message
    // about a bad pass quotes it.
    Material* PassesMaterial(const char* name, int passes)
    {
        SerializedShader form = material_test::TestShaderForm(name);
        form.m_SubShaders[0].m_Passes.clear();
        for (int i = 0; i < passes; ++i)
            form.m_SubShaders[0].m_Passes.push_back(material_test::TestPass("Pass", nullptr));
        Material* material = NewMaterial(Built(form));
        material->SetName(name);
        return material;
    }
    // Mirrors the layout of the drawn vertices: 12 bytes of position, 4 of colour and 8 of texture
    // coordinates make the stride of 24 that the plain test checks.
    struct Vertex
    {
        float x, y, z;
        uint32_t color;
        float u, v;
    };
    // Copies the recorded bytes into typed vertices instead of casting the pointer, so the
    // alignment of the byte buffer does not matter. Bytes that do not fill a whole vertex are left
    // off.
    static std::vector<Vertex> Vertices(const MemoryDynamicVBO::Drawn& drawn)
    {
        std::vector<Vertex> out(drawn.vertices.size() / sizeof(Vertex));
        std::memcpy(out.data(), drawn.vertices.data(), out.size() * sizeof(Vertex));
        return out;
    }
    // Indices are 16 bits wide, so two bytes make one.
    static std::vector<uint16_t> Indices(const MemoryDynamicVBO::Drawn& drawn)
    {
        std::vector<uint16_t> out(drawn.indices.size() / 2);
        std::memcpy(out.data(), drawn.indices.data(), out.size() * 2);
        return out;
    }
    // Reads a vector from the material's own property sheet after a draw has written it. A missing
    // property gives -99 in all four parts, so it cannot pass for an expected zero.
    static Vector4f SheetVector(Material& material, const char* name)
    {
        const ShaderPropertySheet& sheet = material.PeekSharedMaterialData()->properties;
        const int index = sheet.FindPropertyIndex(FastPropertyName::FromName(name), kShaderPropVector);
        float v[4] = {-99, -99, -99, -99};
        if (index >= 0)
            sheet.GetVector(index, v);
        return Vector4f(v[0], v[1], v[2], v[3]);
    }
    // Like SheetVector, with -99 for a missing float, which keeps an unset corner radius apart
    // from a radius of 0.
    static float SheetFloat(Material& material, const char* name)
    {
        const ShaderPropertySheet& sheet = material.PeekSharedMaterialData()->properties;
        const int index = sheet.FindPropertyIndex(FastPropertyName::FromName(name), kShaderPropFloat);
        return index >= 0 ? sheet.GetFloat(index) : -99.0f;
    }

    void TearDown() override
    {
        DestroyObjectImmediate(m_Texture);
        MaterialShaderTest::TearDown();
        m_PassStateGuard.Destroy();
    }

    Texture2D* m_Texture = nullptr;
    GlobalPassStateGuard m_PassStateGuard;
};

TEST_F(DrawGUITextureTest, APlainRectangleIsOneQuadOfFourVerticesInItsAlignedPixels)
{
    Material* material = PassesMaterial("Plain", 1);
    const ColorRGBA32 colour(10, 20, 30, 40);
    // In x the edges 0.4 and 10.6 round to 0 and 11; in y they are 2 and 8 already. Pass -1 asks
    // for all passes, and the material has one, hence one draw.
    DrawGUITexture(Rectf(0.4f, 2.0f, 10.2f, 6.0f), m_Texture, colour, material, -1);
    ASSERT_EQ(1u, VBO().drawn.size());
    const MemoryDynamicVBO::Drawn& drawn = VBO().drawn[0];
    EXPECT_EQ(24u, drawn.stride);
    // Two triangles, 0-2-1 and 1-2-3, share the diagonal between vertices 1 and 2. Vertices 0 and
    // 1 are the lower pair on screen, 2 and 3 the upper pair.
    EXPECT_EQ((std::vector<uint16_t>{0, 2, 1, 1, 2, 3}), Indices(drawn));
    const std::vector<Vertex> v = Vertices(drawn);
    ASSERT_EQ(4u, v.size());
    // (x, y1, uL, vB), (x1, y1, uR, vB), (x, y, uL, vT), (x1, y, uR, vT): screen y down, v up.
    const float expected[4][4] = {{0, 8, 0, 0}, {11, 8, 1, 0}, {0, 2, 0, 1}, {11, 2, 1, 1}};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(expected[i][0], v[i].x) << i;
        EXPECT_EQ(expected[i][1], v[i].y) << i;
        EXPECT_EQ(0.0f, v[i].z);
        EXPECT_EQ(colour.rgba, v[i].color);
        EXPECT_FLOAT_EQ(expected[i][2], v[i].u) << i;
        EXPECT_FLOAT_EQ(expected[i][3], v[i].v) << i;
    }
    // The unaligned rectangle and, without border widths, the rectangle's size as the widths.
    const Vector4f rect = SheetVector(*material, "_Rect");
    // The shader gets 0.4 and 10.2 as they were passed in, although the vertices above were moved
    // to 0 and 11.
    EXPECT_FLOAT_EQ(0.4f, rect.x);
    EXPECT_FLOAT_EQ(10.2f, rect.z);
    const Vector4f widths = SheetVector(*material, "_BorderWidths");
    EXPECT_FLOAT_EQ(10.2f, widths.x);
    EXPECT_FLOAT_EQ(6.0f, widths.w);
    EXPECT_EQ(0.0f, SheetFloat(*material, "_CornerRadius"));
}

TEST_F(DrawGUITextureTest, BordersMakeANineSlicedGridOfSixteenVertices)
{
    Material* material = PassesMaterial("Sliced", 1);
    GUITextureBorders borders;
    borders.left = 2;
    borders.right = 4;
    borders.top = 1;
    borders.bottom = 3;
    // Passes a border scale of 2, a corner radius of 6 and border widths of which one is too large
    // and one negative, so that the limits checked below have something to do.
    DrawGUITexture(Rectf(10, 20, 40, 30), m_Texture, Rectf(0, 0, 1, 1), borders, ColorRGBA32(255, 0, 0, 255), 2.0f,
                   6.0f, Vector4f(1, 50, 30, -2), material, 0);
    ASSERT_EQ(1u, VBO().drawn.size());
    const MemoryDynamicVBO::Drawn& drawn = VBO().drawn[0];
    std::vector<uint16_t> expectedIndices;
    // Here n is the first vertex of a cell in a grid of four vertices per row, and n + 4 is its
    // neighbour in the next row. 3, 7 and 11 are skipped because they end a row. Cell 0 gives 0,
    // 4, 1, 1, 4, 5, the same winding as the plain quad.
    for (uint16_t n : {0, 1, 2, 4, 5, 6, 8, 9, 10})
        for (uint16_t i : {n, uint16_t(n + 4), uint16_t(n + 1), uint16_t(n + 1), uint16_t(n + 4), uint16_t(n + 5)})
            expectedIndices.push_back(i);
    EXPECT_EQ(expectedIndices, Indices(drawn));
    const std::vector<Vertex> v = Vertices(drawn);
    ASSERT_EQ(16u, v.size());
    // Columns 10, 12, 46, 50 and rows 50, 47, 21, 20; texel 1/16 x 1/8 with border scale 2.
    const float columns[4] = {10, 12, 46, 50};
    const float rows[4] = {50, 47, 21, 20};
    // The scale applies to texels and not to screen pixels: the left border is 2 pixels wide on
    // screen but covers 4 of 16 texels, so u is 0.25. The right one covers 8 texels, so u is 0.5.
    const float us[4] = {0.0f, 2 * 2 / 16.0f, 1.0f - 4 * 2 / 16.0f, 1.0f};
    // The scaled borders take 6 and 2 of the 8 texel rows, so both inner values are 0.75 and the
    // middle row of cells samples a single line of the texture.
    const float vs[4] = {0.0f, 3 * 2 / 8.0f, 1.0f - 1 * 2 / 8.0f, 1.0f};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            const Vertex& vertex = v[size_t(4 * r + c)];
            EXPECT_EQ(columns[c], vertex.x) << r << c;
            EXPECT_EQ(rows[r], vertex.y) << r << c;
            EXPECT_FLOAT_EQ(us[c], vertex.u) << r << c;
            EXPECT_FLOAT_EQ(vs[r], vertex.v) << r << c;
        }
    // The radius is within half the smaller side; the widths within the sides less the radius.
    EXPECT_EQ(6.0f, SheetFloat(*material, "_CornerRadius"));
    const Vector4f widths = SheetVector(*material, "_BorderWidths");
    // The limits are 40 - 6 = 34 for x and z and 30 - 6 = 24 for y and w. So 1 and 30 stay, 50 is
    // cut to 24, and -2 is raised to 0.
    EXPECT_EQ(1.0f, widths.x);
    EXPECT_EQ(24.0f, widths.y);
    EXPECT_EQ(30.0f, widths.z);
    EXPECT_EQ(0.0f, widths.w);

    // A zero-sized rectangle with borders still has its sixteen (degenerate) vertices.
    VBO().drawn.clear();
    DrawGUITexture(Rectf(5, 5, 0, 0), m_Texture, borders, ColorRGBA32(0, 0, 0, 255), material, 1.0f, -1);
    ASSERT_EQ(1u, VBO().drawn.size());
    EXPECT_EQ(16u, Vertices(VBO().drawn[0]).size());
    // Nine cells of six indices, as for a rectangle with an area.
    EXPECT_EQ(54u, Indices(VBO().drawn[0]).size());
    // The same material held a radius of 6 after the first draw, so the 0 shows that this draw
    // wrote the property again.
    EXPECT_EQ(0.0f, SheetFloat(*material, "_CornerRadius"));
}

TEST_F(DrawGUITextureTest, PassesAreDrawnAllOrOneAndABadPassOrTextureIsReported)
{
    // Every draw looks up the built-in GUI shaders; built here, they are found without asking the
    // built-in resources file, which this executable does not have and would report missing.
    Built(material_test::TestShaderForm("Hidden/Internal-GUITexture"));
    Built(material_test::TestShaderForm("Hidden/Internal-GUIRoundedRect"));
    Material* material = PassesMaterial("Three", 3);
    // With three passes the valid numbers are 0 to 2, and -1 means all of them. 3 is the first
    // number past the end: it draws nothing and is reported with the material's name and pass
    // count.
    const struct
    {
        int pass;
        size_t draws;
        const char* message;
    } cases[] = {
        {-1, 3, nullptr},
        {1, 1, nullptr},
        {3, 0, "Invalid pass number (3) for Graphics.DrawTexture. Material=Three, npasses=3"},
    };
    for (const auto& c : cases)
    {
        VBO().drawn.clear();
        // Made anew for each case, so a message from one case cannot satisfy or spoil the next.
        ConsoleCapture console;
        DrawGUITexture(Rectf(0, 0, 4, 4), m_Texture, ColorRGBA32(0, 0, 0, 255), material, c.pass);
        EXPECT_EQ(c.draws, VBO().drawn.size()) << c.pass;
        if (c.message != nullptr)
            EXPECT_NE(std::string::npos, console.Text().find(c.message)) << console.Text();
        else
            EXPECT_TRUE(console.Text().empty()) << console.Text();
    }
    VBO().drawn.clear();
    ConsoleCapture console;
    // The material and the pass are valid here, so the missing texture alone stops the draw.
    DrawGUITexture(Rectf(0, 0, 4, 4), nullptr, ColorRGBA32(0, 0, 0, 255), material, -1);
    EXPECT_NE(std::string::npos, console.Text().find("DrawGUITexture: texture is null")) << console.Text();
    EXPECT_TRUE(VBO().drawn.empty());
    // Both materials are tracked before they are forgotten, because the getters are how the test
    // reaches them.
    Track(GetGUITextureMaterial());
    Track(GetGUIRoundedRectMaterial());
    ForgetGUITextureMaterials();
}

TEST_F(DrawGUITextureTest, WithoutAMaterialTheBuiltInGUITextureMaterialDraws)
{
    SerializedShader form = material_test::TestShaderForm("Hidden/Internal-GUITexture");
    // Kept to show below that the built-in material was made from this very shader, found by its
    // name.
    Shader* shader = Built(form);
    Built(material_test::TestShaderForm("Hidden/Internal-GUIRoundedRect"));
    // A null material selects the built-in one, which gets the texture as its _MainTex.
    DrawGUITexture(Rectf(0, 0, 4, 4), m_Texture, ColorRGBA32(0, 0, 0, 255), nullptr, 0);
    Material* material = GetGUITextureMaterial();
    ASSERT_NE(nullptr, material);
    Track(material);
    Track(GetGUIRoundedRectMaterial());
    EXPECT_EQ(shader, material->GetShader());
    EXPECT_EQ(Material::kDefaultMaterialHideFlags, material->GetHideFlags());
    EXPECT_EQ(m_Texture, material->GetTexture(FastPropertyName::FromName("_MainTex")));
    EXPECT_EQ(1u, VBO().drawn.size());
    // Asking again gives the same pointer, so the material is cached between calls until it is
    // forgotten.
    EXPECT_EQ(material, GetGUITextureMaterial()) << "made once";
    ForgetGUITextureMaterials();
}
} // namespace
