// UI graphics drawn on the OpenGL ES device, directly and through the render thread, compared
// with reference images: an overlay canvas of plain visual quads in several tints and alphas
// overlapping in sibling order; the same canvas halfway through a colour fade and an alpha fade
// on unscaled time while the game's time stands still; and mask-aware graphics drawn with the
// stencil material cache's copies over a stencil pattern that graphics drawn with the cache's
// writing copies laid down first. "UI/Default" takes its stencil state, colour mask and alpha
// clip from the properties the cache sets.
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/CoreGraphics/MaskAwareGraphic.h"
#include "Managed/VirelEngine.UI/Layout/GridArrangement.h"
#include "Managed/VirelEngine.UI/Layout/LinearArrangementGroup.h"
#include "Managed/VirelEngine.UI/Masking/Mask.h"
#include "Managed/VirelEngine.UI/Masking/RectClipMask.h"
#include "Managed/VirelEngine/AnimationCurve.h"
#include "Managed/VirelEngine.UI/Masking/MaskMaterialCache.h"
#include "Managed/VirelEngine.UI/Masking/StencilProperties.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasDrawingTestSupport.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasImageSupport.h"
#include "Managed/VirelEngine.UI/TweenPlayer.h"
#include "Runtime/Objects/DelayedCallManager.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/ScriptComponents/Coroutine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace canvastest;
using VirelEngineUI::MaskAwareGraphic;

const char kFixtures[] = "Managed/VirelEngine.UI/Tests/fixtures/";

class CanvasGraphicImageTest : public CanvasDrawingTest
{
protected:
    void SetUp() override
    {
        CanvasDrawingTest::SetUp();
        if (HasFatalFailure())
            return;
        // Coroutines are queued with the delayed calls; the test steps its fades itself.
        m_Clock.Install();
    }
    void TearDown() override
    {
        DestroyMade();
        if (VirelEngineUI::MaskMaterialCache::s_Class != nullptr)
            Call(VirelEngineUI::MaskMaterialCache::s_Class, "ReleaseAll", nullptr);
        // The fades' coroutine records go with their wrappers, whose finalizers release them
        // when the test run's end shuts the managed runtime down.
        m_Clock.Remove();
        CanvasDrawingTest::TearDown();
    }
    void AdjustUIShader(SerializedShader& form) override { canvasimagesupport::AddStencilProperties(form); }

    // A graphic of the class at the position in the 64 by 64 canvas (its centre 0, 0), tinted.
    CanvasVisual* Place(const char* name, OzmirtClass* klass, float x, float y, float width, float height,
                        VE::Color tint)
    {
        CanvasVisual* graphic = MakeGraphic(name, width, height, klass);
        NativeGo(graphic).QueryComponent<UI::RectTransform>()->SetAnchoredPosition(Vector2f(x, y));
        SetTint(graphic, tint);
        return graphic;
    }
    // Overlapping quads, each later sibling drawn over the earlier ones.
    struct Quads
    {
        CanvasVisual* back;
        CanvasVisual* red;
        CanvasVisual* green;
        CanvasVisual* blue;
        CanvasVisual* veil;
    };
    Quads PlaceQuads()
    {
        Quads quads;
        quads.back = Place("Back", s_Plain, 0, 0, 56, 56, VE::Color(0.3f, 0.3f, 0.35f, 1.0f));
        quads.red = Place("Red", s_Plain, -10, 8, 28, 28, VE::Color(0.9f, 0.2f, 0.15f, 1.0f));
        quads.green = Place("Green", s_Current, 4, 0, 28, 28, VE::Color(0.2f, 0.85f, 0.3f, 0.5f));
        quads.blue = Place("Blue", s_Plain, 10, -10, 28, 28, VE::Color(0.2f, 0.4f, 0.95f, 0.75f));
        quads.veil = Place("Veil", s_Current, 0, 20, 44, 8, VE::Color(1.0f, 1.0f, 1.0f, 0.25f));
        return quads;
    }
    // Advances the clock a frame and steps the graphic's running fade once, as the engine's
    // coroutine pump does each frame.
    void StepFrame(double seconds) { m_Clock.Advance(seconds, false); }
    // The engine's records of the graphic's running coroutines.
    void TrackCoroutines(CanvasVisual* graphic)
    {
        CoroutineListLink& head = NativeBehaviour(graphic).GetCoroutineList();
        for (CoroutineListLink* link = head.next; link != &head; link = link->next)
            m_Wrapped.push_back(Coroutine::FromLink(link));
    }
    static void StepFade(CanvasVisual* graphic)
    {
        VirelEngineUI::ColorTweenPlayer* player = graphic->m_ColorTweenPlayer;
        ASSERT_NE(nullptr, player);
        ASSERT_NE(nullptr, player->routine);
        ASSERT_EQ(nullptr,
                  virelenginetest::RunAsManaged(
                      [&] { VirelEngineUI::TweenRoutine<VirelEngineUI::ColorTween>::MoveNext(player->routine); }));
    }

    static void SetPadding(VirelEngineUI::ArrangementGroup* group, int32_t left, int32_t right, int32_t top,
                           int32_t bottom)
    {
        VE::RectOffset* padding = group->m_Padding;
        for (auto [name, value] :
             {std::pair{"set_left", left}, {"set_right", right}, {"set_top", top}, {"set_bottom", bottom}})
            ASSERT_EQ(nullptr, Call(VE::RectOffset::s_Class, name, padding, {&value}).exception);
    }

    canvasimagesupport::TestClock m_Clock;
    std::vector<Coroutine*> m_Wrapped;
};

VIREL_GFX_DEVICE_MODES(CanvasGraphicImageTest);

TEST_P(CanvasGraphicImageTest, QuadsInTintsAndAlphasOverlapInSiblingOrder)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    PlaceQuads();
    EXPECT_TRUE(MatchesReferenceImage(DrawFrame(), std::string(kFixtures) + "ui-canvas-quads.png"));
    EXPECT_EQ("", console.Text());
}

TEST_P(CanvasGraphicImageTest, TheCanvasHalfwayThroughItsFadesOnUnscaledTime)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    const Quads quads = PlaceQuads();
    DrawFrame();
    // The game's time stands still; the interface's fades go on.
    m_Clock.Time()->SetTimeScale(0.0f);
    for (int i = 0; i < 3; ++i)
        StepFrame(0.25);
    ASSERT_FLOAT_EQ(0.25f, m_Clock.Time()->GetUnscaledDeltaTime());
    ASSERT_FLOAT_EQ(0.0f, m_Clock.Time()->GetDeltaTime());

    // Starting a fade takes its first step at once; three more frames reach half of 2 s.
    VE::Color cyan(0.1f, 0.8f, 0.9f, 1.0f);
    float duration = 2.0f, alpha = 0.0f;
    bool unscaled = true, useAlpha = true;
    Invoke(quads.red, "FadeColorTo", {&cyan, &duration, &unscaled, &useAlpha});
    Invoke(quads.blue, "FadeAlphaTo", {&alpha, &duration, &unscaled});
    TrackCoroutines(quads.red);
    TrackCoroutines(quads.blue);
    ASSERT_EQ(2u, m_Wrapped.size()) << "one fade runs on each";
    for (int i = 0; i < 3; ++i)
    {
        StepFrame(0.25);
        StepFade(quads.red);
        StepFade(quads.blue);
    }
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FLOAT_EQ(0.5f, quads.red->m_ColorTweenPlayer->routine->fraction);
    EXPECT_FLOAT_EQ(0.5f, quads.blue->m_ColorTweenPlayer->routine->fraction);
    EXPECT_FALSE(quads.red->m_GeometryDirty) << "a fade tints the renderer, not the mesh";
    EXPECT_TRUE(MatchesReferenceImage(DrawFrame(), std::string(kFixtures) + "ui-canvas-fade-halfway.png"));
    for (CanvasVisual* graphic : {quads.red, quads.blue})
        EXPECT_EQ(nullptr, virelenginetest::RunAsManaged(
                               [&] { VirelEngineUI::ColorTweenPlayer::Stop(graphic->m_ColorTweenPlayer); }));
    EXPECT_EQ("", console.Text());
}

TEST_P(CanvasGraphicImageTest, StencilCopiesDrawOnlyWhereThePatternHoldsTheirDepth)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    auto* base = reinterpret_cast<VE::Material*>(ManagedOf(UI::Canvas::GetDefaultCanvasMaterial()));
    ASSERT_NE(nullptr, base);
    // The pattern: 1 on the left half, 3 in the top right quarter, 0 elsewhere; written by
    // graphics drawn first with copies that replace the stencil and write no colour.
    auto writer = [&](const char* name, int32_t value, float x, float y, float width, float height)
    {
        int32_t replace = VirelEngineUI::kStencilOpReplace, always = VirelEngineUI::kCompareAlways;
        int32_t noColour = VirelEngineUI::kColorWriteNone, full = 255;
        OzmirtObject* copy = Call(virelenginetest::FindMethod(VirelEngineUI::MaskMaterialCache::s_Class, "Acquire", 7),
                                  nullptr, {base, &value, &replace, &always, &noColour, &full, &full})
                                 .reference;
        EXPECT_NE(&base->header, copy) << "the UI shader carries the stencil properties";
        CanvasVisual* graphic = Place(name, s_Plain, x, y, width, height, VE::Color(1.0f, 0.0f, 1.0f, 1.0f));
        Invoke(graphic, "set_CurrentMaterial", {copy});
    };
    writer("Ones", 1, -16, 0, 32, 64);
    writer("Threes", 3, 16, 16, 32, 32);

    // Mask-aware graphics as if under one and under two masks, and one that masking may not touch.
    auto atDepth = [&](const char* name, int32_t depth, float x, float y, float size, VE::Color tint)
    {
        auto* graphic = reinterpret_cast<MaskAwareGraphic*>(Place(name, s_Masked, x, y, size, size, tint));
        graphic->m_ShouldRecalculateStencil = false;
        graphic->m_StencilValue = depth;
        return graphic;
    };
    atDepth("UnderOne", 1, 0, 0, 56, VE::Color(0.95f, 0.8f, 0.2f, 1.0f));
    atDepth("UnderTwo", 2, 4, 4, 40, VE::Color(0.2f, 0.8f, 0.9f, 1.0f));
    MaskAwareGraphic* free = atDepth("Unmasked", 2, 18, -18, 16, VE::Color(0.9f, 0.3f, 0.6f, 1.0f));
    bool allowed = false;
    ASSERT_EQ(nullptr, Call(MaskAwareGraphic::s_Class, "set_MaskingAllowed", free, {&allowed}).exception);

    const TestImage frame = DrawFrame();
    EXPECT_TRUE(MatchesReferenceImage(frame, std::string(kFixtures) + "ui-canvas-stencil-copies.png"));
    // The cache holds the two writing copies and one testing copy per depth.
    EXPECT_EQ(4, VirelEngineUI::MaskMaterialCache::Entries()->size);
    EXPECT_EQ("", console.Text());
}

// A sprite of a white disc on transparent texels, 16 by 16, sampled point by point.
class StencilImageTest : public CanvasGraphicImageTest
{
protected:
    VE::Sprite* DiscSprite();
};

VE::Sprite* StencilImageTest::DiscSprite()
{
    constexpr int kTexels = 16;
    Texture2D* texture = Keep(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    EXPECT_TRUE(texture->InitTexture(kTexels, kTexels, kTexFormatRGBA32, 0, 1));
    uint8_t* texels = texture->GetRawImageDataForWrite();
    for (int y = 0; y < kTexels; ++y)
        for (int x = 0; x < kTexels; ++x)
        {
            const float dx = x + 0.5f - kTexels / 2.0f, dy = y + 0.5f - kTexels / 2.0f;
            const bool inside = dx * dx + dy * dy <= (kTexels / 2.0f) * (kTexels / 2.0f);
            for (int c = 0; c < 4; ++c)
                texels[(y * kTexels + x) * 4 + c] = c < 3 ? 255 : (inside ? 255 : 0);
        }
    texture->GetSettings().m_FilterMode = 0;
    texture->Apply(false, false);
    Sprite* sprite = Keep(Object::Produce<Sprite>());
    sprite->SetRect(Rectf(0, 0, kTexels, kTexels));
    sprite->SetPixelsToUnits(100.0f);
    sprite->GetRenderData().texture = PPtr<Texture2D>(texture);
    sprite->GetRenderData().textureRect = Rectf(0, 0, kTexels, kTexels);
    return reinterpret_cast<VE::Sprite*>(ManagedOf(sprite));
}

VIREL_GFX_DEVICE_MODES(StencilImageTest);

TEST_P(StencilImageTest, NestedStencilMasksTheInnerShapedByASpritesAlpha)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    // The outer mask, a grey panel; below it a green band across the whole frame, cut to the
    // panel, and the inner mask, a blue disc of a sprite's alpha over the panel's right, below
    // which an orange square shows only inside both.
    CanvasVisual* panel = Place("Panel", s_Masked, 0, 0, 48, 40, VE::Color(0.35f, 0.35f, 0.4f, 1.0f));
    AddScript<VirelEngineUI::Mask>(NativeGo(panel), VirelEngineUI::Mask::s_Class);
    CanvasVisual* band = Place("Band", s_Masked, 0, -10, 64, 10, VE::Color(0.25f, 0.8f, 0.35f, 1.0f));
    auto* disc = reinterpret_cast<VirelEngineUI::Image*>(
        Place("Disc", VirelEngineUI::Image::s_Class, 10, 4, 36, 36, VE::Color(0.25f, 0.45f, 0.95f, 1.0f)));
    ASSERT_EQ(nullptr, virelenginetest::RunAsManaged([&] { VirelEngineUI::Image::SetSprite(disc, DiscSprite()); }));
    AddScript<VirelEngineUI::Mask>(NativeGo(disc), VirelEngineUI::Mask::s_Class);
    CanvasVisual* square = Place("Square", s_Masked, 10, 4, 28, 28, VE::Color(0.95f, 0.6f, 0.15f, 1.0f));
    for (CanvasVisual* child : {band, static_cast<CanvasVisual*>(disc)})
        NativeGo(child).QueryComponent<Transform>()->SetParent(NativeGo(panel).QueryComponent<Transform>(), false);
    NativeGo(square).QueryComponent<Transform>()->SetParent(NativeGo(disc).QueryComponent<Transform>(), false);
    // Placed again in their parents, whose centres are the panel's (0, 0) and the disc's (10, 4).
    NativeGo(square).QueryComponent<UI::RectTransform>()->SetAnchoredPosition(Vector2f(4, -4));

    const TestImage frame = DrawFrame();
    EXPECT_TRUE(MatchesReferenceImage(frame, std::string(kFixtures) + "ui-masks-nested.png"));
    EXPECT_EQ(2, reinterpret_cast<MaskAwareGraphic*>(square)->m_StencilValue) << "the square sits two masks deep";
    EXPECT_EQ("", console.Text());
}

TEST_P(CanvasGraphicImageTest, ARectClipOverAListThatRunsPartlyOutsideIt)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    // A 40 by 36 clip over a frame of grey; inside it a vertical list of five rows 46 wide and 10
    // high with 3-unit gaps from 6 units above the clip's top: every row is cut at the clip's
    // sides, the first and the fourth also at its top and bottom, the fifth lies wholly below it
    // and is culled.
    Place("Frame", s_Plain, 0, 0, 48, 44, VE::Color(0.3f, 0.3f, 0.35f, 1.0f));
    GameObject& clip = MakeObject("Clip", {"RectTransform"}, &m_Canvas->GetGameObject());
    clip.QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(40, 36));
    AddScript<VirelEngineUI::RectClipMask>(clip, VirelEngineUI::RectClipMask::s_Class);
    GameObject& list = MakeObject("List", {"RectTransform"}, &clip);
    list.QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(46, 62));
    list.QueryComponent<UI::RectTransform>()->SetAnchoredPosition(Vector2f(0, 18 + 6 - 31));
    auto* group =
        AddScript<VirelEngineUI::LinearArrangementGroup>(list, VirelEngineUI::LinearArrangementGroup::s_VerticalClass);
    group->m_Spacing = 3;
    group->m_ChildForceExpandHeight = false;
    group->m_ChildControlHeight = false;
    const VE::Color tints[5] = {{0.9f, 0.3f, 0.25f, 1},
                                {0.95f, 0.7f, 0.2f, 1},
                                {0.3f, 0.8f, 0.35f, 1},
                                {0.25f, 0.55f, 0.95f, 1},
                                {0.75f, 0.35f, 0.9f, 1}};
    std::vector<MaskAwareGraphic*> rows;
    for (int i = 0; i < 5; ++i)
    {
        auto* row = reinterpret_cast<MaskAwareGraphic*>(
            Place(("Row" + std::to_string(i)).c_str(), s_Masked, 0, 0, 46, 10, tints[i]));
        NativeGo(row).QueryComponent<Transform>()->SetParent(list.QueryComponent<Transform>(), false);
        rows.push_back(row);
    }
    const TestImage frame = DrawFrame();
    EXPECT_TRUE(MatchesReferenceImage(frame, std::string(kFixtures) + "ui-rect-clip-list.png"));
    EXPECT_TRUE(RendererOf(rows[4]).GetCull());
    EXPECT_FALSE(RendererOf(rows[3]).GetCull());
    EXPECT_EQ("", console.Text());
}

TEST_P(CanvasGraphicImageTest, AGridAndNestedRowsAndColumnsWithPaddingAndSpacing)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    const VE::Color tints[7] = {{0.9f, 0.3f, 0.25f, 1},   {0.95f, 0.7f, 0.2f, 1},  {0.3f, 0.8f, 0.35f, 1},
                                {0.25f, 0.55f, 0.95f, 1}, {0.75f, 0.35f, 0.9f, 1}, {0.2f, 0.8f, 0.8f, 1},
                                {0.9f, 0.9f, 0.9f, 1}};
    auto panel = [&](const char* name, GameObject* parent, float x, float y, float width, float height)
    {
        const float grey = parent != nullptr ? 0.45f : 0.3f; // nested panels lighter
        CanvasVisual* graphic = Place(name, s_Plain, x, y, width, height, VE::Color(grey, grey, grey + 0.05f, 1.0f));
        if (parent != nullptr)
            NativeGo(graphic).QueryComponent<Transform>()->SetParent(parent->QueryComponent<Transform>(), false);
        return &NativeGo(graphic);
    };
    auto cell = [&](GameObject& parent, int i)
    {
        CanvasVisual* graphic = Place(("Cell" + std::to_string(i)).c_str(), s_Plain, 0, 0, 4, 4, tints[i % 7]);
        NativeGo(graphic).QueryComponent<Transform>()->SetParent(parent.QueryComponent<Transform>(), false);
    };
    // The top: a grid of four fixed columns of 10 by 10 cells, 2 apart, padded by 2, from the
    // upper left, seven cells.
    GameObject* gridPanel = panel("Grid", nullptr, 0, 15, 60, 28);
    auto* grid = AddScript<VirelEngineUI::GridArrangement>(*gridPanel, VirelEngineUI::GridArrangement::s_Class);
    grid->m_Constraint = 1;
    grid->m_ConstraintCount = 4;
    grid->m_CellSize = VE::Vector2(10, 10);
    grid->m_Spacing = VE::Vector2(2, 2);
    grid->m_ChildAlignment = 4;
    for (int i = 0; i < 7; ++i)
        cell(*gridPanel, i);
    SetPadding(grid, 2, 2, 2, 2);
    // The bottom: a row of two columns sharing its width, each of three cells sharing its height,
    // every group padded by 2 with 2 between its children.
    GameObject* rowPanel = panel("Row", nullptr, 0, -15, 60, 28);
    auto* row = AddScript<VirelEngineUI::LinearArrangementGroup>(
        *rowPanel, VirelEngineUI::LinearArrangementGroup::s_HorizontalClass);
    row->m_Spacing = 2;
    SetPadding(row, 2, 2, 2, 2);
    for (int c = 0; c < 2; ++c)
    {
        GameObject* columnPanel = panel(c == 0 ? "Left" : "Right", rowPanel, 0, 0, 4, 4);
        auto* column = AddScript<VirelEngineUI::LinearArrangementGroup>(
            *columnPanel, VirelEngineUI::LinearArrangementGroup::s_VerticalClass);
        column->m_Spacing = 2;
        SetPadding(column, 2, 2, 2, 2);
        for (int i = 0; i < 3; ++i)
            cell(*columnPanel, c * 3 + i);
    }
    const TestImage frame = DrawFrame();
    EXPECT_TRUE(MatchesReferenceImage(frame, std::string(kFixtures) + "ui-layout-groups.png"));
    EXPECT_EQ("", console.Text());
}
} // namespace
