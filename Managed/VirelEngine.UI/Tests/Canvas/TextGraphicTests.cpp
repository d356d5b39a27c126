// The text graphic and the texture image on native canvases: the style record's load clamps, the
// font rebuild watcher's one subscription, the text's mesh from the generator's quads, its
// answers to an atlas rebuild, its dirty marks, and the texture image's quad and native size.
// Fonts are DejaVu Sans made dynamic (and one not dynamic) over the atlas mirror device.
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasGraphicTestSupport.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/CoreGraphics/FontRebuildWatcher.h"
#include "Managed/VirelEngine.UI/CoreGraphics/TextStyleData.h"
#include "Managed/VirelEngine.UI/CoreGraphics/VertexHelper.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/ImagesAndText/TextureImage.h"
#include "Managed/VirelEngine.UI/Layout/LayoutHints.h"
#include "Managed/VirelEngine.UI/Layout/LayoutQuery.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/ScriptText.h"
#include "Managed/VirelEngine/TextRenderingModule.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/Text/Testing/FontTestSupport.h"
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace canvastest;
using VirelEngineUI::FontRebuildWatcher;
using VirelEngineUI::Text;
using VirelEngineUI::TextStyleData;
using VirelEngineUI::TextureImage;

// The wrapper is the native font's managed counterpart, made on the first request. The tests need
// this form both for calls into managed setters and as the key the watcher counts texts under.
VE::Font* ManagedFont(TextRendering::Font* font)
{
    return reinterpret_cast<VE::Font*>(ManagedRuntime::GetOrCreateManagedObject(font));
}

// The result's value carries the bits of a float, so they are copied out byte for byte. An
// ordinary conversion would turn the bit pattern into a different number. Use it just for methods
// that return a float.
float FloatOf(const CallResult& result)
{
    float value = 0.0f;
    std::memcpy(&value, &result.value, sizeof(value));
    return value;
}

// The atlas-rebuilt event as the engine raises it.
void RaiseAtlasRebuilt(VE::Font* font)
{
    // A fatal assertion returns from this helper alone, so the calling test is marked as failed
    // but still runs on.
    ASSERT_EQ(nullptr, virelenginetest::RunAsManaged([&] { VE::Font::InvokeTextureRebuilt(font); }));
}

// A graphic that, while the canvas rebuilds it, has the font's atlas rebuilt as a text's
// generation may, before it fills its own quad.
VE::Font* s_GrowingFont = nullptr;
// The flag is cleared after the base constructor has run, so nothing that constructor sets can win
// over it. The class's own mesh method is the one that takes a vertex helper.
void ConstructGrowing(CanvasVisual* self)
{
    CanvasVisual::Construct(self);
    self->m_UseLegacyMeshPath = false;
}
void PopulateGrowing(CanvasVisual* self, VirelEngineUI::VertexHelper* helper)
{
    // The font stays null until a test sets it, and until then the graphic fills its quad like a
    // plain one. Raising the event before the base call puts it in the middle of the canvas's
    // graphic pass, while this graphic's mesh is still unfinished.
    if (s_GrowingFont != nullptr)
        VE::Font::InvokeTextureRebuilt(s_GrowingFont);
    CanvasVisual::PopulateMesh(self, helper);
}

// The counter is a plain static because the listener has no target object to keep it in. Its value
// outlives a test, so a test sets it to zero before it counts.
int s_LayoutMarks = 0;
void CountLayoutMark()
{
    ++s_LayoutMarks;
}

class TextGraphicTest : public CanvasVisualTest
{
protected:
    // The order matters: the current devices are noted before the font scope brings in its own,
    // the fonts are made inside that scope, and their materials are filled once the atlas textures
    // exist.
    void SetUp() override
    {
        CanvasVisualTest::SetUp();
        // A fatal failure in the base set-up returns from that method alone, so it has to be asked
        // for here before the rest builds on a half-made fixture.
        if (HasFatalFailure())
            return;
        ASSERT_NE(nullptr, Text::s_Class);
        ASSERT_NE(nullptr, TextureImage::s_Class);
        TextRendering::Font::InitializeClass();
        // The engine's own device comes back once the fonts' device goes.
        if (IsGfxDevicePresent())
        {
            // Both pointers stay null when there is no device yet, and TearDown then puts null
            // back.
            m_SavedDevice = &GetGfxDevice();
            m_SavedRealDevice = &GetRealGfxDevice();
        }
        m_Scope = std::make_unique<fonttest::FontTestScope>();
        // It gives back the mesh and texture records it is handed, as a real device does.
        m_Scope->device.SetPassThroughAll(true);
        m_Dynamic = fonttest::MakeDynamicFont(fonttest::DejaVuSans(), 16, "Sans");
        m_Static = fonttest::MakeDynamicFont(fonttest::DejaVuSans(), 28, "Pixel");
        // This setting is what makes the second font the one that is not dynamic. Its size of 28
        // then stands as the font's own, which the pixels-per-unit test divides by the style's
        // size.
        m_Static.Impl().SetConvertCase(0);
        // The font's material shows its atlas, which is what a text draws.
        for (fonttest::TestFont* font : {&m_Dynamic, &m_Static})
        {
            ::Material* material = Track(::Material::CreateCopy(*UI::Canvas::GetDefaultCanvasMaterial()));
            // Each font gets its own copy of the default canvas material, so giving it an atlas
            // leaves the shared material untouched. The texture property is made sure of first, so
            // that SetTexture has an entry to fill.
            material->m_SavedProperties.GetOrAddTexEnv(FastPropertyName::FromName("_MainTex"));
            material->SetTexture(FastPropertyName::FromName("_MainTex"), font->texture.get());
            font->font->SetDefaultMaterial(PPtr<::Material>(material));
        }
        // The managed classes are declared once and kept in statics, since the fixture is built
        // anew for each test while the declared classes stay.
        if (s_Growing == nullptr)
        {
            using namespace ozmirt;
            OzmirtImage* image = ozmirt_image_create("TextGraphicTests.dll");
            s_Growing =
                DeclareClass(image, "UITests", "AtlasGrowingVisual", CanvasVisual::s_Class, sizeof(CanvasVisual));
            // The class adds no fields, hence the base's size in its declaration. Its mesh method
            // is virtual and has the name and the vertex helper parameter of the one it replaces,
            // so the canvas's rebuild reaches PopulateGrowing.
            AddInstanceMethod<&ConstructGrowing>(s_Growing, ".ctor", kOzmirtMethodAttrPublic);
            AddInstanceMethodTyped<&PopulateGrowing>(s_Growing, "OnPopulateMesh", TypeOf(CorlibClass("System", "Void")),
                                                     {TypeOf(VirelEngineUI::VertexHelper::s_Class)},
                                                     VirelEngineUI::managed::kVirtual);
            // This class exists to give the counting function a managed static method, because a
            // delegate is made from a method and not from a bare native function.
            s_Counter = DeclareClass(image, "UITests", "LayoutMarkCounter", CorlibClass("System", "Object"),
                                     sizeof(OzmirtObject));
            s_CountMethod = AddStaticMethod<&CountLayoutMark>(s_Counter, "Count");
        }
    }
    void TearDown() override
    {
        // Cleared first, so that no rebuild during the teardown raises the event for a font that
        // is about to go.
        s_GrowingFont = nullptr;
        CanvasVisualTest::TearDown();
        // Releases still waiting for the main thread run while the fonts and their device exist.
        // After that the fonts are dropped, then the scope with its device, and last the saved
        // devices are put back.
        RunPendingMainThreadReleases();
        m_Dynamic = fonttest::TestFont();
        m_Static = fonttest::TestFont();
        m_Scope.reset();
        SetRealGfxDevice(m_SavedRealDevice);
        SetGfxDevice(m_SavedDevice);
    }

    // Font and text go through the managed setters, so the watcher and the dirty marks see them as
    // they would see a script's change. A null font skips the setter and leaves the text without
    // one.
    Text* MakeText(const char* name, float width, float height, TextRendering::Font* font, const char* text)
    {
        Text* graphic = reinterpret_cast<Text*>(MakeGraphic(name, width, height, Text::s_Class));
        if (font != nullptr)
            Invoke(graphic, "set_font", {ManagedFont(font)});
        Invoke(graphic, "set_text", {ozmirt_string_new(text)});
        return graphic;
    }
    // The method is looked up on the object's actual class, so one helper serves texts and texture
    // images. References are passed as they are and plain values by address, as in set_fontSize
    // with &size. An exception is reported without ending the test, and the result is returned all
    // the same.
    static CallResult Invoke(CanvasVisual* graphic, const char* name, std::initializer_list<void*> args = {})
    {
        CallResult result = Call(ozmirt_object_get_class(&graphic->header), name, graphic, args);
        EXPECT_EQ(nullptr, result.exception)
            << name << ": " << ClassNameOf(result.exception) << ": " << MessageOf(result.exception);
        return result;
    }
    // The generator's own quads for the text's settings, as the text would lay them out.
    std::vector<VE::UIVertex> GeneratorVertices(Text* text)
    {
        std::vector<VE::UIVertex> vertices;
        EXPECT_EQ(nullptr,
                  virelenginetest::RunAsManaged(
                      [&]
                      {
                          const VE::Rect rect =
                              VE::RectTransformMembers::GetRect(CanvasVisual::GetCachedRectTransform(text));
                          // The settings come from the same builder the tests check, with the
                          // text's current rectangle, so a comparison with the drawn mesh shows
                          // what happens to the vertices after generation.
                          const VE::TextGenerationSettings settings =
                              Text::BuildGenerationSettings(text, VE::Vector2(rect.m_Width, rect.m_Height));
                          // A separate generator is used, so asking for the expected quads leaves
                          // the state of the text's own generator alone.
                          auto* generator =
                              reinterpret_cast<VE::TextGenerator*>(ozmirt_object_new(VE::TextGenerator::s_Class));
                          VE::TextGenerator::Construct(generator);
                          VE::TextGenerator::Populate(generator, text->m_Text, settings);
                          auto* list =
                              reinterpret_cast<VE::Events::ManagedList*>(VE::TextGenerator::GetVertexList(generator));
                          // The loop stops at the list's size and not at the length of its array,
                          // which may have spare room. The vertices lie in the array by value, so
                          // each is found by element size and copied out before the generator is
                          // disposed of.
                          for (int32_t i = 0; i < list->size; ++i)
                              vertices.push_back(*static_cast<VE::UIVertex*>(
                                  ozmirt_array_addr(list->items, int32_t(sizeof(VE::UIVertex)), uint32_t(i))));
                          VE::TextGenerator::Dispose(generator);
                      }));
        return vertices;
    }
    // Whether the engine's atlas-rebuilt event holds exactly the watcher's one handler.
    static bool HoldsOneWatcherHandler()
    {
        // The start of the class's static data is read as the event's delegate, so this and
        // AtlasHandlers rely on that field coming first.
        auto* field = static_cast<OzmirtObject**>(ozmirt_class_get_static_data(VE::Font::s_Class));
        OzmirtMethod* method = VirelEngineUI::managed::OwnMethod(FontRebuildWatcher::s_Class, "RebuildTextsFor", 1);
        if (*field == nullptr || method == nullptr)
            return false;
        OzmirtObject* handler = ozmirt::CreateDelegate(VE::Font::s_RebuiltHandlerClass, nullptr, method);
        // Removing an equal handler gives null just when it was the whole list. With two
        // subscriptions one would be left, and with a different handler the list would come back
        // unchanged, so both cases answer false.
        return ozmirt::DelegateRemove(*field, handler) == nullptr;
    }
    static OzmirtObject* AtlasHandlers()
    {
        return *static_cast<OzmirtObject**>(ozmirt_class_get_static_data(VE::Font::s_Class));
    }

    // Held by pointer so that TearDown can end it at a set moment, after the fonts are gone and
    // before the saved devices return.
    std::unique_ptr<fonttest::FontTestScope> m_Scope;
    GfxDevice* m_SavedDevice = nullptr;
    GfxDevice* m_SavedRealDevice = nullptr;
    fonttest::TestFont m_Dynamic;
    fonttest::TestFont m_Static;
    static inline OzmirtClass* s_Growing = nullptr;
    static inline OzmirtClass* s_Counter = nullptr;
    static inline OzmirtMethod* s_CountMethod = nullptr;
};

// The expected values follow one order: the size is brought into 0 to 300, then the minimum into 0
// to that size, then the maximum into that size to 300. For 20 with 30..10, the size stays 20, the
// minimum drops from 30 to 20 and the maximum rises from 10 to 20.
TEST_F(TextGraphicTest, AStoredStyleIsClampedWhenReadUsingTheClampedSize)
{
    struct Case
    {
        int32_t size, minimum, maximum;
        int32_t wantSize, wantMinimum, wantMaximum;
    };
    const Case cases[] = {
        {400, 10, 500, 300, 10, 300}, // everything above the largest size
        {-5, -3, 7, 0, 0, 7},         // the size below 0 and the minimum below it
        {-5, 4, -2, 0, 0, 0},         // a minimum above the clamped size
        {20, 30, 10, 20, 20, 20},     // best fit reversed around the size
        {14, 10, 40, 14, 10, 40},     // in range: kept
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.minimum) + ".." + std::to_string(c.maximum));
        auto* style = reinterpret_cast<TextStyleData*>(ozmirt_object_new(TextStyleData::s_Class));
        style->m_FontSize = c.size;
        style->m_MinSize = c.minimum;
        style->m_MaxSize = c.maximum;
        ASSERT_EQ(nullptr, Call(TextStyleData::s_Class, "OnAfterDeserialize", style).exception);
        EXPECT_EQ(c.wantSize, style->m_FontSize);
        EXPECT_EQ(c.wantMinimum, style->m_MinSize);
        EXPECT_EQ(c.wantMaximum, style->m_MaxSize);
    }
}

TEST_F(TextGraphicTest, TheWatcherHoldsOneSubscriptionWhileItFollowsAnyFont)
{
    // The later counts and the final unsubscription mean something just when the event starts out
    // empty, so a handler left by another test stops this one here.
    ASSERT_EQ(nullptr, AtlasHandlers()) << "nothing followed before";
    Text* a = MakeText("A", 100, 30, m_Dynamic.font.get(), "a");
    Text* b = MakeText("B", 100, 30, m_Dynamic.font.get(), "b");
    Text* c = MakeText("C", 100, 30, m_Static.font.get(), "c");
    EXPECT_TRUE(HoldsOneWatcherHandler()) << "three texts, two fonts: one handler";
    EXPECT_EQ(2, FontRebuildWatcher::FontCount());
    EXPECT_EQ(2, FontRebuildWatcher::TextCountFor(ManagedFont(m_Dynamic.font.get())));
    // Tracking again keeps the text once.
    ASSERT_EQ(nullptr, virelenginetest::RunAsManaged([&] { FontRebuildWatcher::Track(a); }));
    EXPECT_EQ(2, FontRebuildWatcher::TextCountFor(ManagedFont(m_Dynamic.font.get())));

    // A font change moves the text between the sets, even while the text is disabled.
    NativeBehaviour(c).SetEnabled(false);
    // The third text was the sole follower of the static font, so disabling it removes that font's
    // entry and leaves the dynamic one.
    EXPECT_EQ(1, FontRebuildWatcher::FontCount());
    Invoke(c, "set_font", {ManagedFont(m_Dynamic.font.get())});
    // The two enabled texts and the disabled one now share the dynamic font, which makes three.
    EXPECT_EQ(3, FontRebuildWatcher::TextCountFor(ManagedFont(m_Dynamic.font.get())));
    EXPECT_EQ(0, FontRebuildWatcher::TextCountFor(ManagedFont(m_Static.font.get())));

    // The disabled text stays followed until it is enabled and disabled again.
    for (Text* text : {a, b})
        NativeBehaviour(text).SetEnabled(false);
    EXPECT_EQ(1, FontRebuildWatcher::TextCountFor(ManagedFont(m_Dynamic.font.get())));
    EXPECT_TRUE(HoldsOneWatcherHandler());
    // Enabling a text that is already followed must not enter it twice, so the single disable
    // after it is enough to empty the set.
    NativeBehaviour(c).SetEnabled(true);
    NativeBehaviour(c).SetEnabled(false);
    EXPECT_EQ(0, FontRebuildWatcher::FontCount());
    EXPECT_EQ(nullptr, AtlasHandlers()) << "the last text gone: unsubscribed";
    NativeBehaviour(b).SetEnabled(true);
    EXPECT_TRUE(HoldsOneWatcherHandler()) << "followed again: subscribed again";

    // A text without a font is not followed.
    MakeText("None", 100, 30, nullptr, "x");
    // The one font counted is that of the text enabled just before.
    EXPECT_EQ(1, FontRebuildWatcher::FontCount());
}

// At a canvas scale of 2 the generator lays the text out in pixels, twice the canvas units, so a
// generated x of 10 is drawn at 5. Texture coordinates are not scaled.
TEST_F(TextGraphicTest, TheMeshIsTheGeneratorsQuadsWithoutTheLastScaledToCanvasUnits)
{
    m_Canvas->SetScaleFactor(2.0f);
    Text* text = MakeText("Label", 200, 40, m_Dynamic.font.get(), "Hi 7");
    EXPECT_FLOAT_EQ(2.0f, FloatOf(Invoke(text, "get_pixelsPerUnit")));
    Frame();
    const std::vector<VE::UIVertex> generated = GeneratorVertices(text);
    // This also guards the subtraction of 4 below, which would wrap around on an empty list
    // because sizes are unsigned.
    ASSERT_GE(generated.size(), 4u * 4u) << "three glyph quads and the final one";
    const Contents drawn = Read(RendererOf(text));
    ASSERT_EQ(generated.size() - 4, drawn.vertices.size()) << "the final quad is not drawn";
    for (size_t i = 0; i < drawn.vertices.size(); ++i)
    {
        EXPECT_FLOAT_EQ(generated[i].position.x / 2.0f, drawn.vertices[i].x) << i;
        EXPECT_FLOAT_EQ(generated[i].position.y / 2.0f, drawn.vertices[i].y) << i;
        EXPECT_FLOAT_EQ(generated[i].uv0.x, drawn.vertices[i].u) << i;
    }
    // A quad has 4 vertices and is drawn as two triangles with 6 indices, so 12 vertices call for
    // 18.
    EXPECT_EQ(drawn.vertices.size() / 4 * 6, drawn.indices.size());
    // The text's texture is its font's atlas.
    EXPECT_EQ(m_Dynamic.texture->GetTextureID().m_ID, RendererOf(text).GetTextureID().m_ID);
}

TEST_F(TextGraphicTest, OnAPixelPerfectCanvasOneOffsetMovesTheWholeText)
{
    m_Canvas->SetScaleFactor(1.0f);
    m_Canvas->SetOwnPixelPerfect(true);
    Text* text = MakeText("Label", 200, 40, m_Dynamic.font.get(), "Strike!");
    // A fractional position takes the text off the pixel grid, so there is something to correct.
    NativeGo(text).QueryComponent<UI::RectTransform>()->SetAnchoredPosition(Vector2f(0.3f, 0.25f));
    Frame();
    const std::vector<VE::UIVertex> generated = GeneratorVertices(text);
    const Contents drawn = Read(RendererOf(text));
    ASSERT_EQ(generated.size() - 4, drawn.vertices.size());
    ASSERT_FALSE(drawn.vertices.empty());
    // The first vertex lands on the canvas's pixel grid; every other keeps its place relative to it.
    EXPECT_FLOAT_EQ(std::round(drawn.vertices[0].x + 0.3f), drawn.vertices[0].x + 0.3f);
    // Vertices are relative to the text's own rectangle, so the anchored position is added back
    // before comparing with whole pixels. At a scale of 1 a canvas unit is a pixel.
    EXPECT_FLOAT_EQ(std::round(drawn.vertices[0].y + 0.25f), drawn.vertices[0].y + 0.25f);
    const float dx = drawn.vertices[0].x - generated[0].position.x;
    const float dy = drawn.vertices[0].y - generated[0].position.y;
    // Without this the test could pass on a text that was never moved.
    EXPECT_NE(0.0f, dx);
    for (size_t i = 1; i < drawn.vertices.size(); ++i)
    {
        // The loop begins at the second vertex because the first one defines the offset. The small
        // tolerance covers rounding from adding it.
        EXPECT_NEAR(generated[i].position.x + dx, drawn.vertices[i].x, 1e-4f) << i;
        EXPECT_NEAR(generated[i].position.y + dy, drawn.vertices[i].y, 1e-4f) << i;
    }
}

TEST_F(TextGraphicTest, PixelsPerUnitFollowsTheCanvasOrTheFontsOwnSize)
{
    m_Canvas->SetScaleFactor(3.0f);
    Text* dynamic = MakeText("Dynamic", 100, 30, m_Dynamic.font.get(), "a");
    Text* fixed = MakeText("Fixed", 100, 30, m_Static.font.get(), "a");
    Text* none = MakeText("None", 100, 30, nullptr, "a");
    EXPECT_FLOAT_EQ(3.0f, FloatOf(Invoke(dynamic, "get_pixelsPerUnit")));
    EXPECT_FLOAT_EQ(3.0f, FloatOf(Invoke(none, "get_pixelsPerUnit"))) << "no font: the canvas's scale";
    EXPECT_FLOAT_EQ(2.0f, FloatOf(Invoke(fixed, "get_pixelsPerUnit"))) << "28 over the style's 14";
    int32_t zero = 0;
    Invoke(fixed, "set_fontSize", {&zero});
    // A style size of 0 cannot divide the font's size, so the answer falls back to 1.
    EXPECT_FLOAT_EQ(1.0f, FloatOf(Invoke(fixed, "get_pixelsPerUnit")));
    // A font that is not dynamic has one size: the settings ask for none.
    int32_t size = 20;
    Invoke(fixed, "set_fontSize", {&size});
    VE::TextGenerationSettings settings{};
    ASSERT_EQ(nullptr, virelenginetest::RunAsManaged(
                           [&] { settings = Text::BuildGenerationSettings(fixed, VE::Vector2(100.0f, 30.0f)); }));
    EXPECT_EQ(0, settings.fontSize);
    EXPECT_EQ(0, settings.bestFitMinSize);
    EXPECT_EQ(0, settings.bestFitMaxSize);
    // The font's own 28 over the new style size of 20. The size asked for is thus reached by
    // scaling the fixed glyphs.
    EXPECT_FLOAT_EQ(1.4f, settings.scaleFactor);
    ASSERT_EQ(nullptr, virelenginetest::RunAsManaged(
                           [&] { settings = Text::BuildGenerationSettings(dynamic, VE::Vector2(100.0f, 30.0f)); }));
    // The dynamic text was never restyled, so these are the style's defaults.
    EXPECT_EQ(14, settings.fontSize);
    EXPECT_EQ(10, settings.bestFitMinSize);
    EXPECT_EQ(40, settings.bestFitMaxSize);
    // Away from any canvas: 1.
    NativeGo(dynamic).QueryComponent<Transform>()->SetParent(nullptr);
    EXPECT_FLOAT_EQ(1.0f, FloatOf(Invoke(dynamic, "get_pixelsPerUnit")));
}

TEST_F(TextGraphicTest, AnAtlasRebuildDuringTheGraphicPassRebuildsTheMeshAtOnce)
{
    Text* text = MakeText("Label", 200, 40, m_Dynamic.font.get(), "ab");
    Frame();
    const size_t before = Read(RendererOf(text)).vertices.size();
    ASSERT_EQ(2u * 4u, before);

    // Outside the canvas's rebuild the text is only marked; its mesh waits for the next one.
    text->m_Text = ozmirt_string_new("abcd");
    // The string was written straight into the field, past the setter and its marks, so the marks
    // checked next can come from the event alone.
    RaiseAtlasRebuilt(ManagedFont(m_Dynamic.font.get()));
    EXPECT_TRUE(text->m_GeometryDirty && text->m_MaterialDirty);
    EXPECT_EQ(before, Read(RendererOf(text)).vertices.size());
    Frame();
    EXPECT_EQ(4u * 4u, Read(RendererOf(text)).vertices.size());

    // During it (another graphic's generation grew the atlas) the text's mesh is rebuilt then and
    // there, and nothing is left marked.
    text->m_Text = ozmirt_string_new("abcdef");
    // The label's string was again changed behind the setter, so the label is not marked when this
    // frame starts. The new graphic is what raises the event, and the label's 24 vertices can be
    // explained just by its answer to that event.
    MakeGraphic("Growing", 10, 10, s_Growing);
    s_GrowingFont = ManagedFont(m_Dynamic.font.get());
    Frame();
    EXPECT_EQ(6u * 4u, Read(RendererOf(text)).vertices.size());
    EXPECT_FALSE(text->m_GeometryDirty);

    // A disabled text hears nothing.
    NativeBehaviour(text).SetEnabled(false);
    // Disabling took the text out of the watcher's set, so the event finds no text to tell.
    RaiseAtlasRebuilt(ManagedFont(m_Dynamic.font.get()));
    EXPECT_FALSE(text->m_GeometryDirty);
}

TEST_F(TextGraphicTest, ClearingATextMarksOnlyItsGeometry)
{
    Text* text = MakeText("Label", 200, 40, m_Dynamic.font.get(), "abc");
    Frame();
    CanvasScene::Invoke(
        text, "AddLayoutDirtyListener",
        {ozmirt::CreateDelegate(VE::Events::EventCallTarget::s_ListenerDelegateClass, nullptr, s_CountMethod)});
    // Reset after the listener is added, so that marks from making the text, or from an earlier
    // test, are not counted.
    s_LayoutMarks = 0;
    Invoke(text, "set_text", {nullptr});
    EXPECT_TRUE(text->m_GeometryDirty);
    EXPECT_EQ(0, s_LayoutMarks) << "an emptied text leaves the layout alone";
    // A null string reads back as empty text.
    EXPECT_EQ("", VE::ScriptText::Utf8(text->m_Text));
    Frame();
    EXPECT_TRUE(Read(RendererOf(text)).vertices.empty());

    // Empty on empty does nothing; new text marks both.
    Invoke(text, "set_text", {ozmirt_string_new("")});
    EXPECT_FALSE(text->m_GeometryDirty);
    Invoke(text, "set_text", {ozmirt_string_new("x")});
    EXPECT_TRUE(text->m_GeometryDirty);
    EXPECT_EQ(1, s_LayoutMarks);
    // The same string again, and the geometry-only style flag.
    Frame();
    // This is a new string object with equal content, so the setter has to compare the characters
    // and not the references.
    Invoke(text, "set_text", {ozmirt_string_new("x")});
    EXPECT_FALSE(text->m_GeometryDirty);
    bool on = true;
    Invoke(text, "set_alignToGeometry", {&on});
    EXPECT_TRUE(text->m_GeometryDirty);
    EXPECT_EQ(1, s_LayoutMarks);
    int32_t size = 20;
    Invoke(text, "set_fontSize", {&size});
    // A different font size changes how much room the text wants, so unlike the geometry flag it
    // marks the layout too.
    EXPECT_EQ(2, s_LayoutMarks);
}

TEST_F(TextGraphicTest, WithoutAFontTheTextKeepsItsMesh)
{
    Text* text = MakeText("Label", 200, 40, m_Dynamic.font.get(), "ab");
    Frame();
    Invoke(text, "set_font", {nullptr});
    Invoke(text, "set_text", {ozmirt_string_new("abcdef")});
    Frame();
    // Six characters would need 24 vertices. The 8 of the earlier two-character text remain,
    // because without a font nothing new is generated and the renderer is not emptied.
    EXPECT_EQ(2u * 4u, Read(RendererOf(text)).vertices.size());
}

TEST_F(TextGraphicTest, TheTextureImageShowsItsUVRectangleMirroredWhenItsWidthIsNegative)
{
    Texture2D* texture = Track(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    ASSERT_TRUE(texture->InitTexture(256, 128, kTexFormatRGBA32, 0, 1));
    auto* image = reinterpret_cast<TextureImage*>(MakeGraphic("Raw", 40, 20, TextureImage::s_Class));
    Invoke(image, "set_texture", {ManagedRuntime::GetOrCreateManagedObject(texture)});
    // Starting at 1 with a width of -1, u runs from 1 at the left edge to 0 at the right, which
    // mirrors the picture. v still runs from 0 up to 1.
    VE::Rect mirrored(1.0f, 0.0f, -1.0f, 1.0f);
    Invoke(image, "set_uvRect", {&mirrored});
    Frame();
    const Contents drawn = Read(RendererOf(image));
    ASSERT_EQ(4u, drawn.vertices.size());
    // Left side first (bottom, top), then the right side (top, bottom).
    const float want[4][4] = {{-20, -10, 1, 0}, {-20, 10, 1, 1}, {20, 10, 0, 1}, {20, -10, 0, 0}};
    // The 40 by 20 rectangle is centred on its origin, so the corners lie at 20 to either side and
    // 10 above and below.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(want[i][0], drawn.vertices[i].x) << i;
        EXPECT_FLOAT_EQ(want[i][1], drawn.vertices[i].y) << i;
        EXPECT_FLOAT_EQ(want[i][2], drawn.vertices[i].u) << i;
        EXPECT_FLOAT_EQ(want[i][3], drawn.vertices[i].v) << i;
    }
    EXPECT_EQ(texture->GetTextureID().m_ID, RendererOf(image).GetTextureID().m_ID);

    // The same texture again marks nothing.
    Invoke(image, "set_texture", {ManagedRuntime::GetOrCreateManagedObject(texture)});
    // The earlier frame cleared both marks, so a mark found here would come from this repeated
    // call.
    EXPECT_FALSE(image->m_GeometryDirty || image->m_MaterialDirty);

    // Native size from the shown part's texels, halves to even.
    struct Case
    {
        float width, height, wantWidth, wantHeight;
    };
    // The texture is 256 by 128 texels. Half the width gives 128. The second case shows 1.5 by 2.5
    // texels, and both round to 2, where rounding halves up would give 3 for the height. A width
    // of -1 gives -256, so the sign is kept.
    for (const Case& c :
         {Case{0.5f, 1.0f, 128, 128}, Case{1.5f / 256.0f, 2.5f / 128.0f, 2, 2}, Case{-1.0f, 0.25f, -256, 32}})
    {
        VE::Rect uv(0.0f, 0.0f, c.width, c.height);
        Invoke(image, "set_uvRect", {&uv});
        Invoke(image, "MatchNativeSize");
        UI::RectTransform* rect = NativeGo(image).QueryComponent<UI::RectTransform>();
        EXPECT_FLOAT_EQ(c.wantWidth, rect->GetSizeDelta().x) << c.width;
        EXPECT_FLOAT_EQ(c.wantHeight, rect->GetSizeDelta().y) << c.height;
        // With both anchors at one point the size delta is the rectangle's whole size, whatever
        // its parent measures. Stretched anchors would make it a mere difference from the parent's
        // size.
        EXPECT_EQ(rect->GetAnchorMin().x, rect->GetAnchorMax().x);
        EXPECT_EQ(rect->GetAnchorMin().y, rect->GetAnchorMax().y);
    }
}

TEST_F(TextGraphicTest, ATextureImageWithoutATextureDrawsWhite)
{
    auto* image = reinterpret_cast<TextureImage*>(MakeGraphic("Raw", 40, 20, TextureImage::s_Class));
    Frame();
    ASSERT_EQ(4u, Read(RendererOf(image)).vertices.size());
    // The renderer gets the built-in white texture instead of none, and the full quad is still
    // drawn.
    EXPECT_EQ(GetBuiltinWhiteTexture()->GetTextureID().m_ID, RendererOf(image).GetTextureID().m_ID);
}
TEST_F(TextGraphicTest, LayoutHintsOverrideATextsOwnSizesByTheirHigherPriority)
{
    using VirelEngineUI::LayoutHints;
    using VirelEngineUI::LayoutQuery;
    Text* text = MakeText("Long", 100, 30, m_Dynamic.font.get(), "A text far wider than its hint");
    // The width is asked for anew on each call, so every change to the hints below is seen without
    // waiting for a frame.
    auto preferredWidth = [&]
    {
        float width = 0;
        VE::RectTransform* rect = CanvasVisual::GetCachedRectTransform(text);
        EXPECT_EQ(nullptr, virelenginetest::RunAsManaged([&] { width = LayoutQuery::QueryPreferredWidth(rect); }));
        return width;
    };
    const float own = preferredWidth();
    // The text's own width must exceed the 120 and 140 set below, so that each result shows
    // clearly which source decided it.
    ASSERT_GT(own, 150.0f) << "the text's own preferred width";
    auto* hints = AddScript<LayoutHints>(NativeGo(text), LayoutHints::s_Class);
    EXPECT_EQ(own, preferredWidth()) << "hints left at -1 let the text's through";
    hints->m_PreferredWidth = 120;
    // The smaller 120 wins over a width above 150, so priority decides and not the larger value.
    EXPECT_EQ(120.0f, preferredWidth()) << "priority 1 beats the text's 0";
    hints->m_MinWidth = 140;
    // The preferred width is still 120 here. The answer is the larger of it and the minimum of
    // 140.
    EXPECT_EQ(140.0f, preferredWidth()) << "never below the resolved minimum";
    hints->m_LayoutPriority = -1;
    // The minimum goes back to unset, so that the last check concerns the preferred widths and
    // their priorities alone.
    hints->m_MinWidth = -1;
    EXPECT_EQ(own, preferredWidth()) << "below the text's priority the text decides";
}
} // namespace
