/*
 * Tests how CanvasSizeAdapter turns screen, display and unit settings into a canvas's scale factor
 * and reference pixels per unit. Fakes replace the canvas, screen and display calls: what the
 * adapter reads comes from CanvasState and ScreenState, and what it writes is stored and counted
 * in CanvasState. A test sets up the screen, makes an adapter, stores its settings through the
 * managed setters, then sends OnEnable or Update and inspects the canvas. That order matters,
 * because making an adapter resets its canvas's state and OnEnable already applies the settings.
 * The state sits in function statics shared between tests, so SetUp resets it.
 */
#include "Managed/VirelEngine.UI/Layout/CanvasSizeAdapter.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/Tests/Layout/LayoutTestHierarchy.h"
#include "Managed/VirelEngine/EngineCallbacks.h"
#include "Managed/VirelEngine/UIModule.h"

#include <cmath>
#include <map>

using namespace virelenginetest;
using VirelEngine::Vector2;
using VirelEngineUI::CanvasSizeAdapter;

namespace
{
// The stood-in canvases and screen: what a canvas reports and what the adapter wrote to it.
struct CanvasState
{
    // The defaults describe a root canvas on display 0 with a factor of 1 and 100 reference pixels
    // per unit, so a test changes only what it is about.
    bool root = true;
    int32_t renderMode = 0;
    int32_t targetDisplay = 0;
    float scaleFactor = 1.0f;
    float referencePixelsPerUnit = 100.0f;
    int scaleWrites = 0;
    int referenceWrites = 0;
};
struct ScreenState
{
    int32_t width = 0;
    int32_t height = 0;
    float dpi = 0.0f;
    std::map<intptr_t, std::pair<int32_t, int32_t>> displays;
};
// A canvas that was not registered gets a default entry on first access, so reading one does not
// fail.
std::map<const void*, CanvasState>& Canvases()
{
    static std::map<const void*, CanvasState> s_Canvases;
    return s_Canvases;
}
ScreenState& TheScreen()
{
    static ScreenState s_Screen;
    return s_Screen;
}

bool IsRoot(VirelEngine::Canvas* canvas)
{
    return Canvases()[canvas].root;
}
int32_t RenderMode(VirelEngine::Canvas* canvas)
{
    return Canvases()[canvas].renderMode;
}
int32_t TargetDisplay(VirelEngine::Canvas* canvas)
{
    return Canvases()[canvas].targetDisplay;
}
// Every call is counted, even when the value is unchanged. That lets a test show that the adapter
// itself skipped a write.
void WriteScaleFactor(VirelEngine::Canvas* canvas, float value)
{
    Canvases()[canvas].scaleFactor = value;
    ++Canvases()[canvas].scaleWrites;
}
void WriteReferencePixels(VirelEngine::Canvas* canvas, float value)
{
    Canvases()[canvas].referencePixelsPerUnit = value;
    ++Canvases()[canvas].referenceWrites;
}
int32_t ScreenWidth()
{
    return TheScreen().width;
}
int32_t ScreenHeight()
{
    return TheScreen().height;
}
float ScreenDpi()
{
    return TheScreen().dpi;
}
// The display is identified by its native pointer value. One without an entry in displays reports
// 0 by 0.
void RenderingSize(intptr_t display, int32_t* width, int32_t* height)
{
    const auto& size = TheScreen().displays[display];
    *width = size.first;
    *height = size.second;
}
// Walks the components in the order they were attached and returns the first whose class passes
// the subclass test. An object unknown to the scene gives null.
VirelEngine::Component* FirstComponentOfType(VirelEngine::GameObject* gameObject, OzmirtObject* type)
{
    uitest::LayoutScene::Node* node = uitest::NodeOf(gameObject);
    OzmirtClass* wanted = ozmirt_type_object_get_class(type);
    if (node != nullptr)
        for (OzmirtObject* component : node->components)
            if (ozmirt_class_is_subclass_of(ozmirt_object_get_class(component), wanted, 1))
                return reinterpret_cast<VirelEngine::Component*>(component);
    return nullptr;
}

class CanvasSizeAdapterTest : public uitest::LayoutSceneTest
{
protected:
    void SetUp() override
    {
        LayoutSceneTest::SetUp();
        AddStandIns({
            {"VirelEngine.GameObject::GetComponent(System.Type)", StandInFunction<&FirstComponentOfType>()},
            {"VirelEngine.Canvas::get_isRootCanvas()", StandInFunction<&IsRoot>()},
            {"VirelEngine.Canvas::get_renderMode()", StandInFunction<&RenderMode>()},
            {"VirelEngine.Canvas::get_targetDisplay()", StandInFunction<&TargetDisplay>()},
            {"VirelEngine.Canvas::set_scaleFactor(System.Single)", StandInFunction<&WriteScaleFactor>()},
            {"VirelEngine.Canvas::set_referencePixelsPerUnit(System.Single)", StandInFunction<&WriteReferencePixels>()},
            {"VirelEngine.Screen::get_width()", StandInFunction<&ScreenWidth>()},
            {"VirelEngine.Screen::get_height()", StandInFunction<&ScreenHeight>()},
            {"VirelEngine.Screen::get_dpi()", StandInFunction<&ScreenDpi>()},
            {"VirelEngine.Display::GetRenderingExtImpl(System.IntPtr,System.Int32&,System.Int32&)",
             StandInFunction<&RenderingSize>()},
        });
        ASSERT_NE(nullptr, CanvasSizeAdapter::s_Class);
        Canvases().clear();
        TheScreen() = ScreenState();
    }
    void TearDown() override
    {
        // The display list is rebuilt through a static call and so outlasts the test; setting it
        // back to one display keeps a test with two from affecting the next.
        SetDisplays(1);
        LayoutSceneTest::TearDown();
    }

    // A canvas on a new object, its adapter enabled on it; the canvas as the stand-ins know it.
    CanvasSizeAdapter* MakeAdapter(VirelEngine::RectTransform* parent = nullptr, bool withCanvas = true)
    {
        VirelEngine::RectTransform* rect = Rect("Canvas", parent);
        if (withCanvas)
        {
            m_Canvas = reinterpret_cast<VirelEngine::Canvas*>(Keep(ozmirt_object_new(VirelEngine::Canvas::s_Class)));
            m_Canvas->m_NativeObject = &uitest::g_LiveStandIn;
            uitest::NodeOf(rect)->components.push_back(reinterpret_cast<OzmirtObject*>(m_Canvas));
            Canvases()[m_Canvas] = CanvasState();
        }
        CanvasSizeAdapter* adapter =
            reinterpret_cast<CanvasSizeAdapter*>(Keep(ozmirt_object_new(CanvasSizeAdapter::s_Class)));
        EXPECT_EQ(nullptr, Call(CanvasSizeAdapter::s_Class, ".ctor", adapter).exception);
        adapter->m_NativeObject = &uitest::g_LiveStandIn;
        uitest::NodeOf(rect)->components.push_back(reinterpret_cast<OzmirtObject*>(adapter));
        // Links the adapter to its node, so that scene lookups starting from the component reach
        // the same object as those starting from the rect.
        m_Scene.byObject[adapter] = uitest::NodeOf(rect);
        return adapter;
    }
    static void Send(CanvasSizeAdapter* adapter, const char* message)
    {
        OzmirtObject* exception = Call(CanvasSizeAdapter::s_Class, message, adapter).exception;
        EXPECT_EQ(nullptr, exception) << message << ": " << ClassNameOf(exception) << ": " << MessageOf(exception);
    }
    // The setter receives the address of value, so T must have exactly the type of its parameter.
    // That is why the enum constants are cast to int32_t at the calls.
    template <typename T> static void Store(CanvasSizeAdapter* adapter, const char* setter, T value)
    {
        EXPECT_EQ(nullptr, Call(CanvasSizeAdapter::s_Class, setter, adapter, {&value}).exception) << setter;
    }
    // The display list of that many displays; display i renders at the size given for it.
    static void SetDisplays(uint32_t count)
    {
        OzmirtArray* natives = ozmirt_array_new(ozmirt::CorlibClass("System", "IntPtr"), count);
        // The fake native pointers are multiples of 16: display 0 is 0 and display 1 is 16, the
        // key a test uses in displays.
        for (uint32_t i = 0; i < count; ++i)
            *static_cast<intptr_t*>(ozmirt_array_addr(natives, sizeof(intptr_t), i)) = intptr_t(i) * 16;
        EXPECT_EQ(nullptr, Call(VirelEngine::Display::s_Class, "RecreateDisplayList", nullptr, {natives}).exception);
    }
    const CanvasState& Written() { return Canvases()[m_Canvas]; }

    VirelEngine::Canvas* m_Canvas = nullptr;
};

TEST_F(CanvasSizeAdapterTest, ScalingWithTheScreenFollowsTheMatchModeOnEveryScreen)
{
    struct Case
    {
        const char* name;
        Vector2 reference;
        int32_t width, height;
        int32_t mode;
        float match;
        float factor;
    };
    // With 1600 by 600 against 800 by 600 the axis ratios are 2 and 1. Match 0 takes the width's
    // 2, match 1 the height's 1, and 0.5 blends their logarithms: 2 to the power 0.5 is the square
    // root of 2. Expand takes the smaller ratio and shrink the larger. An unknown mode or an empty
    // screen ends at the floor of 0.01.
    const Case cases[] = {
        {"same aspect, blended", {800, 600}, 1600, 1200, VirelEngineUI::kMatchWidthOrHeight, 0.5f, 2.0f},
        {"wide, width", {800, 600}, 1600, 600, VirelEngineUI::kMatchWidthOrHeight, 0.0f, 2.0f},
        {"wide, height", {800, 600}, 1600, 600, VirelEngineUI::kMatchWidthOrHeight, 1.0f, 1.0f},
        {"wide, blended", {800, 600}, 1600, 600, VirelEngineUI::kMatchWidthOrHeight, 0.5f, std::sqrt(2.0f)},
        {"wide, match above 1 is the height", {800, 600}, 1600, 600, VirelEngineUI::kMatchWidthOrHeight, 3.0f, 1.0f},
        {"wide, expand", {800, 600}, 1600, 600, VirelEngineUI::kExpand, 0.0f, 1.0f},
        {"wide, shrink", {800, 600}, 1600, 600, VirelEngineUI::kShrink, 0.0f, 2.0f},
        {"phone at scale 2", {375, 667}, 750, 1334, VirelEngineUI::kMatchWidthOrHeight, 0.0f, 2.0f},
        {"smaller screen", {800, 600}, 400, 300, VirelEngineUI::kMatchWidthOrHeight, 0.5f, 0.5f},
        // Out of range and degenerate inputs keep the canvas's factor usable.
        {"unknown match mode", {800, 600}, 1600, 1200, 7, 0.0f, 0.01f},
        {"zero screen, expand", {800, 600}, 0, 0, VirelEngineUI::kExpand, 0.0f, 0.01f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TheScreen().width = c.width;
        TheScreen().height = c.height;
        // Each case gets a new adapter and canvas, so the factor starts from 1 and nothing carries
        // over.
        CanvasSizeAdapter* adapter = MakeAdapter();
        Store(adapter, "set_uiScaleMode", int32_t(VirelEngineUI::kScaleWithScreenSize));
        Store(adapter, "set_referenceResolution", c.reference);
        Store(adapter, "set_screenMatchMode", c.mode);
        Store(adapter, "set_matchWidthOrHeight", c.match);
        Send(adapter, "OnEnable");
        EXPECT_NEAR(c.factor, Written().scaleFactor, 1e-5f);
        EXPECT_EQ(100.0f, Written().referencePixelsPerUnit);
    }
}

TEST_F(CanvasSizeAdapterTest, AZeroScreenWithABlendedMatchKeepsTheLastFactor)
{
    TheScreen().width = 1600;
    TheScreen().height = 600;
    CanvasSizeAdapter* adapter = MakeAdapter();
    Store(adapter, "set_uiScaleMode", int32_t(VirelEngineUI::kScaleWithScreenSize));
    Store(adapter, "set_matchWidthOrHeight", 0.5f);
    Send(adapter, "OnEnable");
    ASSERT_NEAR(std::sqrt(2.0f), Written().scaleFactor, 1e-5f);
    // log2 of 0 on both axes blends to NaN.
    TheScreen().width = 0;
    TheScreen().height = 0;
    Send(adapter, "Update");
    EXPECT_NEAR(std::sqrt(2.0f), Written().scaleFactor, 1e-5f);
    // The single write is the one from OnEnable. A NaN factor must not reach the canvas, so Update
    // writes nothing and the earlier value stays.
    EXPECT_EQ(1, Written().scaleWrites);
}

TEST_F(CanvasSizeAdapterTest, AnotherTargetDisplayScalesByThatDisplaysRenderingSize)
{
    TheScreen().width = 800;
    TheScreen().height = 600;
    TheScreen().displays[16] = {2400, 1800};
    SetDisplays(2);
    // Display 0 uses the screen, 800 / 800 = 1. Display 1 uses its own rendering size, 2400 / 800
    // = 3. Index 2 lies past the end of the two-entry list.
    for (int32_t display : {0, 1, 2})
    {
        SCOPED_TRACE(display);
        CanvasSizeAdapter* adapter = MakeAdapter();
        // Set after MakeAdapter, which resets the canvas's state, and before OnEnable, which reads
        // it.
        Canvases()[m_Canvas].targetDisplay = display;
        Store(adapter, "set_uiScaleMode", int32_t(VirelEngineUI::kScaleWithScreenSize));
        Send(adapter, "OnEnable");
        // Display 2 is not there: the screen's size again.
        EXPECT_FLOAT_EQ(display == 1 ? 3.0f : 1.0f, Written().scaleFactor);
    }
}

TEST_F(CanvasSizeAdapterTest, ConstantPhysicalSizeConvertsTheScreensDotsPerInch)
{
    struct Case
    {
        float dpi;
        int32_t unit;
        float factor;
        float referencePixels;
    };
    // The factor is the DPI divided by the units in an inch: 254 / 2.54 = 100 for centimetres and
    // 192 / 6 = 32 for picas. Reference pixels are 100 times the units in an inch over the sprite
    // DPI of 96, so points give 100 * 72 / 96 = 75. A DPI of 0 is replaced by 96, and the unknown
    // unit 9 counts as inches.
    const Case cases[] = {
        {0.0f, VirelEngineUI::kPoints, 96.0f / 72.0f, 75.0f}, // the fallback DPI
        {326.0f, VirelEngineUI::kInches, 326.0f, 100.0f / 96.0f},
        {254.0f, VirelEngineUI::kCentimeters, 100.0f, 100.0f * 2.54f / 96.0f},
        {254.0f, VirelEngineUI::kMillimeters, 10.0f, 100.0f * 25.4f / 96.0f},
        {192.0f, VirelEngineUI::kPicas, 32.0f, 100.0f * 6.0f / 96.0f},
        {192.0f, 9, 192.0f, 100.0f / 96.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.unit);
        TheScreen().dpi = c.dpi;
        CanvasSizeAdapter* adapter = MakeAdapter();
        Store(adapter, "set_uiScaleMode", int32_t(VirelEngineUI::kConstantPhysicalSize));
        Store(adapter, "set_physicalUnit", c.unit);
        Send(adapter, "OnEnable");
        EXPECT_NEAR(c.factor, Written().scaleFactor, 1e-4f);
        EXPECT_NEAR(c.referencePixels, Written().referencePixelsPerUnit, 1e-4f);
    }
}

TEST_F(CanvasSizeAdapterTest, ConstantPixelSizeAndWorldCanvasesWriteOnlyWhatChanged)
{
    CanvasSizeAdapter* adapter = MakeAdapter();
    Store(adapter, "set_scaleFactor", 1.5f);
    Store(adapter, "set_referencePixelsPerUnit", 50.0f);
    Send(adapter, "OnEnable");
    EXPECT_EQ(1.5f, Written().scaleFactor);
    EXPECT_EQ(50.0f, Written().referencePixelsPerUnit);
    Send(adapter, "Update");
    Send(adapter, "Update");
    // OnEnable wrote each value once; the two updates found nothing changed and wrote nothing.
    EXPECT_EQ(1, Written().scaleWrites);
    EXPECT_EQ(1, Written().referenceWrites);

    // In this render mode the factor comes from the dynamic pixels per unit, 3, and no longer from
    // the stored 1.5, while the reference pixels stay at 50.
    Canvases()[m_Canvas].renderMode = 2;
    Store(adapter, "set_dynamicPixelsPerUnit", 3.0f);
    Send(adapter, "Update");
    EXPECT_EQ(3.0f, Written().scaleFactor);
    EXPECT_EQ(50.0f, Written().referencePixelsPerUnit);

    // Disabling puts the canvas back to a factor of 1 and 100 reference pixels, whatever the
    // adapter had applied.
    Send(adapter, "OnDisable");
    EXPECT_EQ(1.0f, Written().scaleFactor);
    EXPECT_EQ(100.0f, Written().referencePixelsPerUnit);
}

TEST_F(CanvasSizeAdapterTest, NestedCanvasesAndObjectsWithoutACanvasAreLeftAlone)
{
    CanvasSizeAdapter* nested = MakeAdapter();
    // Has to be cleared before OnEnable, which would otherwise scale the canvas as a root. The
    // write counters then show that nothing was written, not even an equal value.
    Canvases()[m_Canvas].root = false;
    Store(nested, "set_scaleFactor", 4.0f);
    Send(nested, "OnEnable");
    Send(nested, "Update");
    EXPECT_EQ(0, Written().scaleWrites);
    EXPECT_EQ(0, Written().referenceWrites);

    CanvasSizeAdapter* bare = MakeAdapter(nullptr, false);
    Store(bare, "set_scaleFactor", 4.0f);
    Send(bare, "OnEnable");
    Send(bare, "Update");
    Send(bare, "OnDisable");
    // Checks the adapter's own field, because the fixture's m_Canvas still points at the nested
    // canvas made above.
    EXPECT_EQ(nullptr, bare->m_Canvas);
}

TEST_F(CanvasSizeAdapterTest, SettersAndLoadingKeepTheStoredValuesWithinTheirLimits)
{
    struct Case
    {
        Vector2 given;
        Vector2 stored;
    };
    // A component closer to zero than 0.00001 is moved out to that distance, keeping its sign:
    // -0.000001 becomes -0.00001. Both zeros, -0.0 included, go to the positive side. Values at or
    // beyond the limit, negative ones too, are stored unchanged.
    const Case resolutions[] = {
        {{0.0f, -0.000001f}, {0.00001f, -0.00001f}},
        {{-0.0f, 0.000005f}, {0.00001f, 0.00001f}},
        {{-0.00001f, 375.0f}, {-0.00001f, 375.0f}},
        {{800.0f, -600.0f}, {800.0f, -600.0f}},
    };
    CanvasSizeAdapter* adapter = MakeAdapter();
    for (const Case& c : resolutions)
    {
        Store(adapter, "set_referenceResolution", c.given);
        EXPECT_EQ(c.stored.x, adapter->m_ReferenceResolution.x) << c.given.x;
        EXPECT_EQ(c.stored.y, adapter->m_ReferenceResolution.y) << c.given.y;
    }
    // The scale factor has a floor of 0.01 and the sprite DPI one of 1, so 0 is raised to the
    // floor in both.
    Store(adapter, "set_scaleFactor", 0.0f);
    EXPECT_EQ(0.01f, adapter->m_ScaleFactor);
    Store(adapter, "set_defaultSpriteDPI", 0.0f);
    EXPECT_EQ(1.0f, adapter->m_DefaultSpriteDPI);
    Store(adapter, "set_matchWidthOrHeight", 3.0f);
    EXPECT_EQ(3.0f, adapter->m_MatchWidthOrHeight) << "stored as given, clamped where it is used";

    // Data that went round the setters: a zero reference resolution would divide by zero.
    adapter->m_ReferenceResolution = Vector2(0.0f, 0.0f);
    adapter->m_ScaleFactor = 0.0f;
    adapter->m_DefaultSpriteDPI = -5.0f;
    // Loading fills fields without calling setters, so this callback has to apply the same limits
    // again.
    Send(adapter, "OnAfterDeserialize");
    EXPECT_EQ(0.00001f, adapter->m_ReferenceResolution.x);
    EXPECT_EQ(0.00001f, adapter->m_ReferenceResolution.y);
    EXPECT_EQ(0.01f, adapter->m_ScaleFactor);
    EXPECT_EQ(1.0f, adapter->m_DefaultSpriteDPI);
    TheScreen().width = 750;
    TheScreen().height = 1334;
    Store(adapter, "set_uiScaleMode", int32_t(VirelEngineUI::kScaleWithScreenSize));
    Send(adapter, "OnEnable");
    // Dividing by 0.00001 gives a huge but finite ratio: 750 becomes about 75 million and 1334
    // about 133 million, where a zero reference would have given infinity.
    EXPECT_TRUE(std::isfinite(Written().scaleFactor));
    EXPECT_GE(Written().scaleFactor, 0.01f);
}
} // namespace
